// The logic-file writer and kzlogic: a room description becomes a file that --check passes
// and that lists its frames; broken files fail the check; mistakes in a description name
// their line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "logicfile/logic_writer.h"
#include "logicfile/room_text.h"

namespace {

// Two routes are tested: the first two tests start the kzlogic program through a shell and judge
// it by exit status and printed text, the last two call the library in-process and look at frames,
// payload bytes and error text. Files pass between the test and the program through the temporary
// directory. A Writer is filled or spoiled first, and only then turned into bytes, so a change
// made to it shows in the file that is checked.
struct Outcome {
    int status;
    std::string out;
};

// The arguments go through the shell unquoted, so a path with a space in it would be split.
Outcome run(const std::string &args) {
    // Error output joins standard output, so a test can search for messages wherever the program
    // prints them.
    std::string cmd = std::string(KZ_KZLOGIC) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    Outcome r{-1, ""};
    if (!p) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Reading to the end comes first: a child with more output than the pipe holds would otherwise
    // block while this waits for it.
    int st = pclose(p);
    // A program ended by a signal gives -1, so a crash can't pass for the exit status 1 of a
    // failed check.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The same name gives the same path, so files that must exist together need different names.
std::string temp(const std::string &name) { return testing::TempDir() + "kzlogic_" + name; }

void write(const std::string &path, const kzlogic::Bytes &b) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // program opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

TEST(Kzlogic, TheExampleRoomBecomesAFileThatPassesTheCheck) {
    std::string file = temp("demo.logic"), data = temp("demo.data");
    Outcome made = run(std::string(KZ_SOURCE_DIR) + "/tools/examples/demo_room.toml -o " + file + " --data " + data + " --md5");
    // Stops here on failure, since everything below needs the two files.
    ASSERT_EQ(made.status, 0) << made.out;
    Outcome checked = run("--check " + file);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_NE(checked.out.find("11 frames"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("type  1 LogicInfo"), std::string::npos);
    EXPECT_NE(checked.out.find("type  4 DeviceAction"), std::string::npos);
    // The bare data and their MD5 are the file without its header.
    std::ifstream f(file, std::ios::binary), d(data, std::ios::binary);
    std::string fs((std::istreambuf_iterator<char>(f)), {}), ds((std::istreambuf_iterator<char>(d)), {});
    EXPECT_EQ(fs.substr(kzlogic::kHeaderLen), ds);
    // The digest is computed afresh from the data file and looked for in what the writing run
    // printed.
    kzlogic::Digest md5 = kzlogic::md5(reinterpret_cast<const uint8_t *>(ds.data()), ds.size());
    EXPECT_NE(made.out.find(kzlogic::hex(md5)), std::string::npos);
}

TEST(Kzlogic, CheckFailsEachKindOfBrokenFile) {
    struct Case {
        const char *name;
        void (*spoil)(kzlogic::Writer &);
        const char *problem;
    } cases[] = {
        {"crc", [](kzlogic::Writer &w) { w.frames[1].bad_crc = true; }, "bad CRC"},
        {"md5", [](kzlogic::Writer &w) { w.wrong_md5 = true; }, "MD5"},
        {"length", [](kzlogic::Writer &w) { w.length = 10; }, "length"},
        {"flag", [](kzlogic::Writer &w) { w.flag = 0xCC060002u; }, "flag"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kzlogic::Writer w;
        w.info(kzlogic::Info{});
        kzlogic::Action a;
        a.number = 1;
        w.action(a);
        // Must come before file() builds the bytes. Frame 1, which the crc case spoils, is the
        // action, as the info went in first.
        c.spoil(w);
        std::string path = temp(std::string(c.name) + ".logic");
        write(path, w.file());
        Outcome r = run("--check " + path);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.problem), std::string::npos) << r.out;
    }
}

TEST(Kzlogic, DescriptionsAreReadOrRefusedWithTheirLine) {
    kzlogic::Writer w;
    std::string err;
    ASSERT_TRUE(kzlogic::room_from_text("[project]\ncode = 7\ntimezone = -3\n[[device]]\ntype = \"DEV_RS485_SWT\"\n"
                                        "addr = 5\nport = \"active\"\nversion = 1\noutputs = [\"A\", \"B\"]\n"
                                        "[[action]]\nnumber = 2\ninput = { type = 6, addr = 5, loop = 1, event = 1 }\n"
                                        "conditions = { EleState = 1, RoomState = 2 }\n"
                                        "outputs = [{ scene = 4, way = \"open\" }, { type = 24, addr = 1, loop = 2, delay = 5 }]\n",
                                        "room.toml", &w, &err))
        << err;
    // One frame per section, in the order of the text: project, device, action.
    ASSERT_EQ(w.frames.size(), 3u);
    EXPECT_EQ(w.frames[0].payload[75], 7);
    // Low byte first: -3 is stored as FD FF, which joins to 0xFFFD.
    EXPECT_EQ(int16_t(w.frames[0].payload[210] | w.frames[0].payload[211] << 8), -3);
    EXPECT_EQ(w.frames[1].payload.size(), kzlogic::kDeclarationLen + 64);
    const kzlogic::Bytes &act = w.frames[2].payload;
    EXPECT_EQ(act[8], 0x20 | 0x04); // EleState 1 at bit 5, RoomState 2 at bits 1-3
    EXPECT_EQ(act[115], 2);
    // Outputs start at 116 and take 8 bytes each, so this is byte 7 of the second one, the output
    // with delay = 5.
    EXPECT_EQ(act[116 + 8 + 7], kzlogic::DELAY_S); // a delay without a unit counts seconds

    const struct {
        const char *text;
        const char *where;
    } bad[] = {
        {"[[device]]\ntype = \"NoSuchDevice\"\n", "room.toml:2:"},
        {"[[action]]\nnumber = 1\nconditions = { Weather = 1 }\n", "room.toml:3:"},
        {"[project]\nauthor = \"x\"\ncolour = 3\n", "room.toml:3:"},
        {"[[device]]\ntype = 6\naddr = 300\n", "room.toml:3:"},
        {"[project\n", "room.toml:1:"},
    };
    for (const auto &b : bad) {
        kzlogic::Writer x;
        EXPECT_FALSE(kzlogic::room_from_text(b.text, "room.toml", &x, &err)) << b.text;
        // rfind from position 0 matches only at the start, so the message must begin with the file
        // name and line.
        EXPECT_EQ(err.rfind(b.where, 0), 0u) << err;
    }
}

TEST(Kzlogic, FilesOfTheAreasFullSizeAndJunkAreWrittenAsAsked) {
    kzlogic::Writer w;
    w.info(kzlogic::Info{});
    w.frames[0].junk_before = {1, 2, 3};
    w.fill_to = kzlogic::kDataMax;
    kzlogic::Bytes data = w.data();
    EXPECT_EQ(data.size(), kzlogic::kDataMax);
    kzlogic::Bytes file = w.file();
    kzlogic::Check c = kzlogic::check_file(file.data(), file.size());
    EXPECT_TRUE(c.ok());
    // Just the three junk bytes are skipped, and they don't fail the check; the filler is read as
    // frames.
    EXPECT_EQ(c.skipped, 3u);
    EXPECT_EQ(c.frames[0].type, kzlogic::FT_LogicInfo);
    EXPECT_GT(c.frames.size(), 290u); // the filler frames
}

} // namespace
