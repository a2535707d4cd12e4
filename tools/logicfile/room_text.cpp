/*
 * Parses a TOML room description and hands its parts to a Writer as filled structures. A Reader
 * walks the parsed tree; its small readers check one key each and store into the structure being
 * filled, leaving the structure's default when the key is absent. They return nothing: a mistake
 * is recorded in the Reader and reading goes on, so room_from_text looks for it once, at the end.
 * On failure the Writer may therefore already hold frames, and the caller must not use its
 * content. Syntax errors come from the parser as an exception instead, before the Writer is
 * touched.
 */
#include "logicfile/room_text.h"

#include <toml++/toml.h>

#include <fstream>
#include <sstream>

namespace kzlogic {

namespace {

// A mistake at a place of the description.
struct Mistake {
    // Source name, line and column joined by colons, as built by place().
    std::string where;
    // Empty means that no mistake has been recorded; Reader::failed() relies on this.
    std::string what;
};

// The line and column are those at which the node begins, so for a bad list entry they point at
// the entry and not at the list.
std::string place(const toml::node &n, const std::string &source) {
    const toml::source_region &r = n.source();
    return source + ":" + std::to_string(r.begin.line) + ":" + std::to_string(r.begin.column);
}

// One Reader serves one description. Its state is the source name and the first mistake, so a
// second description needs a new Reader or the old mistake would still count.
class Reader {
public:
    explicit Reader(std::string source) : source_(std::move(source)) {}

    // The text doubles as the flag, so each call of fail() must pass a message that is not empty.
    bool failed() const { return !mistake_.what.empty(); }
    const Mistake &mistake() const { return mistake_; }

    void fail(const toml::node &at, const std::string &what) {
        // Later mistakes are dropped, because they are often consequences of the first. First
        // means first in reading order: a bad project entry wins over a bad device written above
        // it in the text.
        if (!failed()) mistake_ = {place(at, source_), what};
    }

    // An unsigned number of a table key that fits max; keeps *out when the key is absent.
    template <typename T> void number(const toml::table &t, const char *key, T *out, uint64_t max) {
        // A missing key is no mistake here. Callers that require one must test for it themselves,
        // as frame() does for its type.
        const toml::node *n = t.get(key);
        if (n == nullptr) return;
        const auto *v = n->as_integer();
        // The null test must come first, as v is used after it. The caller's max must fit T, since
        // the store below is a plain cast: with max 255 and a uint8_t, 300 is refused and *out
        // keeps its value instead of becoming 44.
        if (v == nullptr || v->get() < 0 || uint64_t(v->get()) > max) {
            fail(*n, std::string(key) + " must be a number from 0 to " + std::to_string(max));
            return;
        }
        *out = T(v->get());
    }

    // The limit counts UTF-8 bytes and not characters, so a name of 32 letters with one accented
    // letter among them can be too long.
    void text(const toml::table &t, const char *key, std::string *out, size_t max) {
        const toml::node *n = t.get(key);
        if (n == nullptr) return;
        const auto *v = n->as_string();
        if (v == nullptr || v->get().size() > max) {
            fail(*n, std::string(key) + " must be a text of at most " + std::to_string(max) + " bytes");
            return;
        }
        *out = v->get();
    }

    // A list of bytes (numbers 0..255), at most max of them.
    void bytes(const toml::node &n, const char *what, uint8_t *out, size_t max, size_t *count = nullptr) {
        // The size is checked before anything is stored, which keeps the loop below inside the
        // caller's buffer of max bytes.
        const toml::array *a = n.as_array();
        if (a == nullptr || a->size() > max) {
            fail(n, std::string(what) + " must be a list of at most " + std::to_string(max) + " bytes");
            return;
        }
        // Entries are stored while they are checked. A bad third entry leaves the first two in
        // out, and a list shorter than max leaves the rest of out as it was.
        for (size_t i = 0; i < a->size(); i++) {
            const auto *v = (*a)[i].as_integer();
            if (v == nullptr || v->get() < 0 || v->get() > 255) {
                fail((*a)[i], std::string(what) + ": every entry must be a byte (0 to 255)");
                return;
            }
            out[i] = uint8_t(v->get());
        }
        // Set only after the whole list has passed, so after a mistake the caller still sees the
        // count it started with.
        if (count) *count = a->size();
    }
    // The limit comes from the array's own size. A shorter list is accepted: [9, 6] for three
    // bytes sets the first two and keeps the default of the third.
    template <size_t N> void byte_array(const toml::table &t, const char *key, std::array<uint8_t, N> *out) {
        if (const toml::node *n = t.get(key)) bytes(*n, key, out->data(), N);
    }
    void byte_list(const toml::table &t, const char *key, Bytes *out, size_t max) {
        const toml::node *n = t.get(key);
        if (n == nullptr) return;
        // The buffer is stretched to max so that bytes() can write straight into it, then cut to
        // the count read. Three entries with max 1536 give a size of 1536 and then 3; a mistake
        // leaves the count at 0 and the result empty.
        out->assign(max, 0);
        size_t count = 0;
        bytes(*n, key, out->data(), max, &count);
        out->resize(count);
    }

    // A device type: a name of the firmware's list or a number.
    void device_type(const toml::table &t, const char *key, uint8_t *out, bool required) {
        const toml::node *n = t.get(key);
        if (n == nullptr) {
            // There is no node for a missing key, so the mistake is placed at the table that lacks
            // it.
            if (required) fail(t, std::string("missing ") + key);
            return;
        }
        // A number is turned into decimal text so that device_type_code() takes both forms: 24 and
        // "24" reach it as the same string. A value of another kind reaches it as an empty string.
        std::string s;
        if (const auto *v = n->as_string()) s = v->get();
        else if (const auto *i = n->as_integer()) s = std::to_string(i->get());
        if (!device_type_code(s, out)) fail(*n, std::string(key) + ": unknown device type");
    }

    // Works like device_type(), with port_code() as the judge of names and numbers, but the key
    // may always be left out.
    void port(const toml::table &t, uint8_t *out) {
        const toml::node *n = t.get("port");
        if (n == nullptr) return;
        std::string s;
        if (const auto *v = n->as_string()) s = v->get();
        else if (const auto *i = n->as_integer()) s = std::to_string(i->get());
        if (!port_code(s, out)) fail(*n, "port must be local, poll, active, bus or a number");
    }

    // Without this check a misspelled key would go unnoticed and its field would keep the default.
    // A key added to one of the readers must also be added to the list that reader passes here.
    void unknown_keys(const toml::table &t, std::initializer_list<const char *> known, const char *what) {
        for (const auto &[k, v] : t) {
            bool ok = false;
            // The known names are few, so a plain search through them for each key is enough.
            for (const char *name : known) ok = ok || k.str() == name;
            if (!ok) fail(v, std::string("unknown key \"") + std::string(k.str()) + "\" in " + what);
        }
    }

    void info(const toml::table &t, Info *i) {
        unknown_keys(t,
                     {"author", "tool_version", "released", "hotel", "code", "group", "room_type", "data_version",
                      "timezone"},
                     "[project]");
        text(t, "author", &i->author, 32);
        byte_array(t, "tool_version", &i->tool_version);
        if (const toml::node *n = t.get("released")) {
            // Matches only a TOML value with both a date and a time; a date alone is another type
            // and is refused.
            const auto *dt = n->as_date_time();
            if (dt == nullptr) {
                fail(*n, "released must be a date and time (2024-05-01T12:30:00)");
            } else {
                // The fields are taken as written. A UTC offset is not applied, so 12:30:00+02:00
                // gives hour 12, and fractions of a second are dropped.
                i->year = uint16_t(dt->get().date.year);
                i->month = dt->get().date.month;
                i->day = dt->get().date.day;
                i->hour = dt->get().time.hour;
                i->minute = dt->get().time.minute;
                i->second = dt->get().time.second;
            }
        }
        text(t, "hotel", &i->hotel_name, 32);
        number(t, "code", &i->project_code, 0xFFFFFFFFu);
        text(t, "group", &i->group_name, 32);
        text(t, "room_type", &i->room_type, 32);
        byte_array(t, "data_version", &i->data_version);
        if (const toml::node *n = t.get("timezone")) {
            // number() refuses negative values, so this signed field has its own range check,
            // which matches int16_t.
            const auto *v = n->as_integer();
            if (v == nullptr || v->get() < -32768 || v->get() > 32767) fail(*n, "timezone must be hours from -32768 to 32767");
            else i->timezone = int16_t(v->get());
        }
    }

    void device(const toml::table &t, Device *d) {
        unknown_keys(t,
                     {"type", "addr", "port", "baud", "version", "retry", "wait_ms", "ipaddr", "parent", "lin",
                      "priproperty", "remain", "inputs", "outputs", "family", "input_num", "output_num"},
                     "[[device]]");
        // The type is the one key a device must have; the others fall back to the defaults of
        // Device.
        device_type(t, "type", &d->type, true);
        number(t, "addr", &d->addr, 255);
        port(t, &d->port);
        number(t, "baud", &d->baud, 0xFFFFFFFFu);
        number(t, "version", &d->version, 255);
        number(t, "retry", &d->retry, 255);
        number(t, "wait_ms", &d->wait_ms, 65535);
        byte_array(t, "ipaddr", &d->ipaddr);
        if (const toml::node *n = t.get("parent")) {
            const toml::table *p = n->as_table();
            if (p == nullptr) {
                fail(*n, "parent must be a table { type, addr, port }");
            } else {
                // Here the type may be left out, unlike the device's own type, and then
                // parent_type keeps its default.
                device_type(*p, "type", &d->parent_type, false);
                number(*p, "addr", &d->parent_addr, 255);
                port(*p, &d->parent_port);
            }
        }
        byte_array(t, "lin", &d->lin);
        byte_array(t, "priproperty", &d->priproperty);
        byte_array(t, "remain", &d->remain);
        if (const toml::node *n = t.get("inputs")) {
            const toml::array *a = n->as_array();
            if (a == nullptr) fail(*n, "inputs must be a list of 4-byte lists");
            else
                for (const toml::node &e : *a) {
                    // A new zeroed array for each entry pads short lists and keeps bytes of the
                    // previous entry out: [1] gives 1, 0, 0, 0.
                    std::array<uint8_t, 4> in{};
                    bytes(e, "an input configuration", in.data(), 4);
                    d->inputs.push_back(in);
                }
        }
        if (const toml::node *n = t.get("outputs")) {
            const toml::array *a = n->as_array();
            if (a == nullptr) fail(*n, "outputs must be a list of names");
            else
                for (const toml::node &e : *a) {
                    const auto *s = e.as_string();
                    // A name that is refused is not added, so the names after it move up by one;
                    // this does not matter, as the reading has failed by then.
                    if (s == nullptr || s->get().size() > 32) fail(e, "an output name is a text of at most 32 bytes");
                    else d->output_names.push_back(s->get());
                }
        }
        byte_list(t, "family", &d->family, 1536);
        // The field is assigned only when the key is present, so a written 0 is stored while an
        // absent key leaves what Device starts with.
        if (t.get("input_num")) {
            uint16_t v = 0;
            number(t, "input_num", &v, 65535);
            d->input_num = v;
        }
        if (t.get("output_num")) {
            uint16_t v = 0;
            number(t, "output_num", &v, 65535);
            d->output_num = v;
        }
    }

    // Accepts a name from the table or any number from 0 to 255, so codes without a name can still
    // be written.
    void way(const toml::table &t, uint8_t *out) {
        const toml::node *n = t.get("way");
        if (n == nullptr) return;
        static const struct { const char *name; uint8_t code; } kWays[] = {
            {"open", 1}, {"close", 2}, {"relate_scene", 3}, {"toggle", 4}, {"stop", 6}, {"relate_blink", 14}};
        if (const auto *s = n->as_string()) {
            for (const auto &w : kWays)
                if (s->get() == w.name) {
                    *out = w.code;
                    return;
                }
            // A text that is not in the table stops here and is not tried as a number, so "4" in
            // quotes is refused while 4 is accepted.
            fail(*n, "way: open, close, relate_scene, toggle, stop, relate_blink or a number");
            return;
        }
        // Values that are neither text nor number also come here, and number() reports them.
        number(t, "way", out, 255);
    }

    void output(const toml::table &t, Output *o) {
        unknown_keys(t, {"type", "addr", "loop", "scene", "way", "value", "delay", "unit"}, "an output");
        // A scene is stored as device type 0 with its number in loop: scene = 12 gives dev_type 0
        // and loop 12. This branch does not read type or loop, so the type is required only in the
        // other one.
        if (t.get("scene")) {
            o->dev_type = 0;
            number(t, "scene", &o->loop, 65535);
        } else {
            device_type(t, "type", &o->dev_type, true);
            number(t, "loop", &o->loop, 65535);
        }
        number(t, "addr", &o->dev_addr, 255);
        way(t, &o->way);
        number(t, "value", &o->value, 255);
        // Must be read before the unit, because the default unit below depends on whether there is
        // a delay.
        number(t, "delay", &o->delay, 255);
        if (const toml::node *n = t.get("unit")) {
            static const struct { const char *name; uint8_t code; } kUnits[] = {
                {"ms", DELAY_MS}, {"s", DELAY_S}, {"min", DELAY_MIN}, {"hour", DELAY_HOUR}};
            bool ok = false;
            if (const auto *s = n->as_string())
                for (const auto &u : kUnits)
                    if (s->get() == u.name) o->unit = u.code, ok = true;
            // The flag is set even when number() refuses the value, as that mistake is already
            // recorded with its range.
            if (!ok && n->as_integer()) {
                number(t, "unit", &o->unit, 255);
                ok = true;
            }
            if (!ok) fail(*n, "unit: ms, s, min, hour or a number");
        } else if (o->delay != 0) {
            // A delay without a unit counts in seconds: delay = 5 means 5 s. Without a delay the
            // unit keeps its default.
            o->unit = DELAY_S;
        }
    }

    // Fills one action from its table. The nested input, conditions and outputs may each be left
    // out, but an input that is present must name its device type.
    void action(const toml::table &t, Action *a) {
        unknown_keys(t, {"number", "name", "input", "event_no", "mode", "conditions", "outputs", "output_count"},
                     "[[action]]");
        number(t, "number", &a->number, 65535);
        text(t, "name", &a->name, 32);
        if (const toml::node *n = t.get("input")) {
            const toml::table *in = n->as_table();
            if (in == nullptr) {
                fail(*n, "input must be a table { type, addr, loop, event }");
            } else {
                unknown_keys(*in, {"type", "addr", "loop", "event"}, "an input");
                device_type(*in, "type", &a->in_type, true);
                number(*in, "addr", &a->in_addr, 255);
                number(*in, "loop", &a->in_loop, 65535);
                number(*in, "event", &a->in_event, 65535);
            }
        }
        number(t, "event_no", &a->event_no, 65535);
        number(t, "mode", &a->mode, 255);
        if (const toml::node *n = t.get("conditions")) {
            const toml::table *c = n->as_table();
            if (c == nullptr) fail(*n, "conditions must be a table of room-state fields");
            else
                for (const auto &[k, v] : *c) {
                    const auto *i = v.as_integer();
                    // The tests run from left to right: the value must be a number and not
                    // negative before it is cast and given to cond_set(), which looks up the field
                    // name and judges whether the value fits.
                    if (i == nullptr || i->get() < 0 || !cond_set(&a->conditions, std::string(k.str()), unsigned(i->get())))
                        fail(v, "\"" + std::string(k.str()) + "\" is not a room-state field or its value does not fit");
                }
        }
        if (const toml::node *n = t.get("outputs")) {
            const toml::array *arr = n->as_array();
            if (arr == nullptr) fail(*n, "outputs must be a list of tables");
            else
                for (const toml::node &e : *arr) {
                    const toml::table *o = e.as_table();
                    if (o == nullptr) {
                        fail(e, "an output is a table { type, addr, loop, way, value, delay, unit }");
                        // Goes on with the next entry, since there is no table to read an output
                        // from.
                        continue;
                    }
                    Output out;
                    output(*o, &out);
                    // The outputs keep the order in which they are written.
                    a->outputs.push_back(out);
                }
        }
        // Read on its own and not compared here with the number of outputs listed above.
        if (t.get("output_count")) {
            uint8_t v = 0;
            number(t, "output_count", &v, 255);
            a->output_count = v;
        }
    }

    void frame(const toml::table &t, Writer *w) {
        unknown_keys(t, {"type", "payload"}, "[[frame]]");
        uint8_t type = 0;
        number(t, "type", &type, 255);
        // number() says nothing about an absent key and leaves 0, so presence is tested
        // separately. A written type = 0 passes.
        if (!t.get("type")) fail(t, "a frame needs its type");
        Bytes payload;
        // The limit leaves room for the frame's head, so head and payload together stay within
        // kFrameMax.
        byte_list(t, "payload", &payload, kFrameMax - kFrameHead);
        w->raw(type, payload);
    }

    // Calls f for each table under key, in the order written; an absent key means there are none.
    // A single [device] in place of [[device]] parses as a table and not as a list, and is refused
    // with the right spelling.
    template <typename F> void each_table(const toml::table &doc, const char *key, F f) {
        const toml::node *n = doc.get(key);
        if (n == nullptr) return;
        const toml::array *a = n->as_array();
        if (a == nullptr) {
            fail(*n, std::string(key) + " must be written as [[" + key + "]] tables");
            return;
        }
        for (const toml::node &e : *a) {
            const toml::table *t = e.as_table();
            if (t == nullptr) fail(e, std::string("each ") + key + " is a table");
            else f(*t);
        }
    }

    // The order of the steps below fixes the order of the calls on the Writer, whatever the order
    // of the sections in the text.
    void room(const toml::table &doc, Writer *w) {
        unknown_keys(doc, {"project", "device", "action", "frame"}, "the room");
        if (const toml::node *n = doc.get("project")) {
            if (const toml::table *t = n->as_table()) {
                Info i;
                info(*t, &i);
                w->info(i);
            } else {
                fail(*n, "project must be a table");
            }
        }
        each_table(doc, "device", [&](const toml::table &t) {
            // A new Device for each table, so that keys left out get the defaults and not the
            // values of the device before.
            Device d;
            device(t, &d);
            w->device(d);
        });
        each_table(doc, "action", [&](const toml::table &t) {
            Action a;
            action(t, &a);
            w->action(a);
        });
        each_table(doc, "frame", [&](const toml::table &t) { frame(t, w); });
    }

private:
    std::string source_;
    Mistake mistake_;
};

} // namespace

// *err is written only on failure, and the Writer is used from its current state, not cleared
// first.
bool room_from_text(const std::string &text, const std::string &source_name, Writer *w, std::string *err) {
    toml::table doc;
    try {
        doc = toml::parse(text, source_name);
    } catch (const toml::parse_error &e) {
        const toml::source_position &p = e.source().begin;
        *err = source_name + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " +
               std::string(e.description());
        return false;
    }
    Reader r(source_name);
    r.room(doc, w);
    if (r.failed()) {
        *err = r.mistake().where + ": " + r.mistake().what;
        return false;
    }
    return true;
}

bool room_from_file(const std::string &path, Writer *w, std::string *err) {
    // Binary mode hands the bytes to the parser unchanged, without translating line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *err = path + ": cannot be read";
        return false;
    }
    std::stringstream ss;
    // An empty file gives an empty text, which is valid TOML: the result is true and nothing is
    // added to the Writer.
    ss << in.rdbuf();
    return room_from_text(ss.str(), path, w, err);
}

} // namespace kzlogic
