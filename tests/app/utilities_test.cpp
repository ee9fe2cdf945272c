/*
 * Tests snapshots, the configuration backup, web links, the log folder and interface log records
 * against a temporary home folder. The fixture points HOME and the XDG variables at that folder
 * and installs a shell that records requests, so nothing opens on the desktop. Some tests call the
 * app functions directly; others go through testcmd::sync_fn, which also covers how arguments are
 * taken and how the answer is turned into Json. Tests that read log lines install a log with a
 * window callback and uninstall it before they look at what was collected.
 */
#include "cmd/row_lookup.hpp"
#include "app/utilities.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/log.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"

namespace lode {
namespace {

namespace fs = std::filesystem;
using cmd::Json;

// Records what the commands ask of the desktop instead of opening anything.
class RecordingShell : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  // A coroutine because the interface asks for an awaitable; it answers no without asking anyone.
  rt::awaitable<bool> confirm(std::string, std::string) override { co_return false; }
  Status open_url(const std::string& url) override {
    // Recorded before the result is returned, so a URL the shell failed to open is still listed,
    // while one refused earlier never appears.
    urls.push_back(url);
    return open_result;
  }
  Status reveal(const fs::path& path, bool select) override {
    reveals.emplace_back(path, select);
    return reveal_result;
  }
  void exit(int) override {}
  void restart() override {}

  std::vector<std::string> urls;
  std::vector<std::pair<fs::path, bool>> reveals;
  // Left at their defaults both results count as ok, which the success cases depend on. A test
  // assigns err(...) to make the desktop fail.
  Status open_result;
  Status reveal_result;
};

// Only the variables are set here and no folder below root_ is made, so tests can check which
// folders the code creates and when.
class UtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lodestone-util-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    // The shell is registered by address, so TearDown takes it out again before shell_ is
    // destroyed.
    set_shell(&shell_);
  }
  void TearDown() override {
    set_shell(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Builds n zero bytes that start with the signature, which is not a picture a viewer could show.
  // Below four bytes the signature is cut short: png(3) holds only its first three.
  static std::vector<std::uint8_t> png(std::size_t n) {
    std::vector<std::uint8_t> b(n, 0);
    const std::uint8_t sig[] = {0x89, 0x50, 0x4E, 0x47};
    for (std::size_t i = 0; i < 4 && i < n; ++i) b[i] = sig[i];
    return b;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static int mode_of(const fs::path& p) {
    // The mask drops the file type bits and leaves the permissions. st starts zeroed, so a failed
    // stat gives 0 besides the reported failure.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  // The place used when no user-dirs.dirs file names another pictures folder.
  fs::path snaps() const { return root_ / "Pictures" / "lodestone"; }

  fs::path root_;
  RecordingShell shell_;
};

// ---- snapshots ---------------------------------------------------------------------------

struct NameCase {
  std::string name, file;
};

// GoogleTest finds this by argument lookup and shows the quoted name for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class SnapshotName : public ::testing::TestWithParam<NameCase> {};

// "../../x/chart.jpg" keeps only chart.jpg, loses .jpg and gains .png, so a name can never lead
// out of the snapshot folder. "a.b.c" loses only its last extension and becomes a.b.png.
TEST_P(SnapshotName, StemOfTheLastComponentPlusPng) {
  EXPECT_EQ(app::snapshot_file_name(GetParam().name), GetParam().file);
}

// A leading dot starts no extension, so ".png" gives .png.png. Names with nothing usable, such as
// "..", "." or "/", become snapshot.png. The two bytes C2 85 turn into one underscore, while C2 A0
// is no control character and stays. Some literals are split because a hex escape takes in every
// hex digit after it and would swallow the following b or c.
INSTANTIATE_TEST_SUITE_P(Names, SnapshotName,
                         ::testing::Values(NameCase{"chart", "chart.png"}, NameCase{"chart.png", "chart.png"},
                                           NameCase{"../../x/chart.jpg", "chart.png"},
                                           NameCase{"/etc/passwd", "passwd.png"}, NameCase{"a.b.c", "a.b.png"},
                                           NameCase{"", "snapshot.png"}, NameCase{".png", ".png.png"},
                                           NameCase{"..", "snapshot.png"}, NameCase{"dir/..", "snapshot.png"},
                                           NameCase{".", "snapshot.png"}, NameCase{"chart/", "chart.png"},
                                           NameCase{"a/./", "a.png"}, NameCase{"/", "snapshot.png"},
                                           NameCase{".a.b", ".a.png"}, NameCase{"x.", "x.png"},
                                           // Control characters are replaced, C1 ones too.
                                           NameCase{"a\nb", "a_b.png"}, NameCase{"a\r\tb\x7f.x", "a__b_.png"},
                                           NameCase{"x/\x1b[31mred", "_[31mred.png"},
                                           NameCase{"a\xc2\x85"
                                                    "b\xc2\xa0"
                                                    "c",
                                                    "a_b\xc2\xa0"
                                                    "c.png"},
                                           NameCase{"\n", "_.png"}));

TEST_F(UtilitiesTest, SnapshotSizeAndSignatureBounds) {
  const std::string refused = "snapshot must be a PNG under 32 MB";
  // Both ends of the range are tried from outside: three bytes are too few for the signature and
  // one byte over the limit is too many. The accepted sizes, 4 and the limit itself, follow below.
  EXPECT_EQ(app::save_snapshot(png(3), "a").message(), refused);
  EXPECT_EQ(app::save_snapshot(png(app::kSnapshotMaxBytes + 1), "a").message(), refused);
  // Long enough to hold a signature, but the wrong one, so this is refused for its content and not
  // for its size.
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
  EXPECT_EQ(app::save_snapshot(jpeg, "a").message(), refused);
  // A refused picture must be turned away before the folder is made.
  EXPECT_FALSE(fs::exists(snaps()));

  // Four bytes of signature are enough: the content after them is not examined.
  auto four = app::save_snapshot(png(4), "tiny");
  ASSERT_TRUE(four.ok()) << four.message();
  auto max = app::save_snapshot(png(app::kSnapshotMaxBytes), "big");
  ASSERT_TRUE(max.ok()) << max.message();
  EXPECT_EQ(fs::file_size(*max), app::kSnapshotMaxBytes);
}

TEST_F(UtilitiesTest, SnapshotLandsInThePicturesFolderAndIsRevealed) {
  auto bytes = png(64);
  // A non-zero byte past the signature, so that the comparison of the saved file covers the data
  // too.
  bytes[10] = 7;
  cmd::Ctx ctx;
  cmd::Args args;
  // values and byte_values run in parallel by argument position. The picture is argument 0 in
  // byte_values, with an empty array in its place in values, and the name is argument 1.
  args.values = {Json::array(), "../../elsewhere/chart.jpg"};
  args.byte_values = {bytes, {}};
  auto r = testcmd::sync_fn("save_snapshot")(ctx, args);
  ASSERT_TRUE(r.ok()) << r.message();
  fs::path file = snaps() / "chart.png";
  EXPECT_EQ(*r, Json(file.string()));
  EXPECT_EQ(slurp(file), std::string(bytes.begin(), bytes.end()));
  // Only the owner may enter the folder or read the picture.
  EXPECT_EQ(mode_of(snaps()), 0700);
  EXPECT_EQ(mode_of(file), 0600);
  ASSERT_EQ(shell_.reveals.size(), 1u);
  EXPECT_EQ(shell_.reveals[0].first, file);
  // True asks for the file to be selected, where open_logs asks with false.
  EXPECT_TRUE(shell_.reveals[0].second);
  // Nothing escaped the snapshot folder and no temp file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(snaps()), fs::directory_iterator()), 1);
}

TEST_F(UtilitiesTest, SnapshotWithAnEmptyNameAndARepeatedName) {
  shell_.reveal_result = err("no file manager");  // ignored: the path is still answered
  auto a = png(8), b = png(8);
  // The last byte is the only difference between the two pictures, so a mix-up or an overwrite
  // shows in the content.
  b[7] = 1;
  ASSERT_EQ(app::save_snapshot(a, "").value(), snaps() / "snapshot.png");
  ASSERT_TRUE(app::save_snapshot(a, "same").ok());
  // "same" and "same.png" lead to the same file name, so this one collides although the requested
  // names differ.
  ASSERT_TRUE(app::save_snapshot(b, "same.png").ok());
  // The second save keeps the first picture and lands beside it.
  EXPECT_EQ(slurp(snaps() / "same.png"), std::string(a.begin(), a.end()));
  EXPECT_EQ(slurp(snaps() / "same-2.png"), std::string(b.begin(), b.end()));
}

TEST_F(UtilitiesTest, SameMinuteSnapshotsKeepEveryFile) {
  const std::string name = "ES-5m-20261214-1030.png";
  auto a = png(16), b = png(16), c = png(16);
  // Each picture gets its own value at index 9, so every file can be matched to the save that made
  // it.
  b[9] = 2;
  c[9] = 3;
  auto first = app::save_snapshot(a, name);
  ASSERT_TRUE(first.ok()) << first.message();
  // Taken before the later saves, to show that they do not write the first file again.
  auto first_time = fs::last_write_time(*first);
  auto second = app::save_snapshot(b, name);
  auto third = app::save_snapshot(c, name);
  ASSERT_TRUE(second.ok() && third.ok());
  EXPECT_EQ(*first, snaps() / name);
  // The number goes before the extension and starts at 2, since the first file has none.
  EXPECT_EQ(*second, snaps() / "ES-5m-20261214-1030-2.png");
  EXPECT_EQ(*third, snaps() / "ES-5m-20261214-1030-3.png");
  EXPECT_EQ(slurp(*first), std::string(a.begin(), a.end()));  // the first is untouched
  EXPECT_EQ(fs::last_write_time(*first), first_time);
  EXPECT_EQ(slurp(*second), std::string(b.begin(), b.end()));
  EXPECT_EQ(slurp(*third), std::string(c.begin(), c.end()));
  for (const auto& p : {*first, *second, *third}) EXPECT_EQ(mode_of(p), 0600) << p;
  // No temporary is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(snaps()), fs::directory_iterator()), 3);
}

TEST_F(UtilitiesTest, SnapshotUsesTheConfiguredPicturesFolder) {
  // The fixture only names the config folder in the environment, and an ofstream creates no
  // folders.
  fs::create_directories(root_ / "config");
  // $HOME in this file stands for root_, so the snapshot is expected below root_ / "Bilder", still
  // in a lodestone subfolder.
  std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_EQ(app::save_snapshot(png(4), "x").value(), root_ / "Bilder" / "lodestone" / "x.png");
}

TEST_F(UtilitiesTest, SnapshotFolderFailureAnswersTheSystemText) {
  // A plain file takes the place of the pictures folder, so the snapshot folder cannot be made
  // below it and the system's reason has to reach the caller.
  std::ofstream(root_ / "Pictures") << "not a folder";
  auto r = app::save_snapshot(png(4), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("Not a directory"), std::string::npos) << r.message();
}

TEST(Utf8Lossy, ReplacesOnlyBadSequences) {
  EXPECT_EQ(text::lossy("abc"), "abc");
  // FF can occur nowhere in valid UTF-8 and is replaced by U+FFFD, which is EF BF BD. The literal
  // is split so that the b is not read as part of the hex escape.
  EXPECT_EQ(text::lossy("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A complete two-byte sequence passes through unchanged.
  EXPECT_EQ(text::lossy("\xC3\xA9"), "\xC3\xA9");
}

// ---- configuration backup ------------------------------------------------------------------

TEST_F(UtilitiesTest, ConfigBackupNullBeforeSaveThenExactText) {
  cmd::Ctx ctx;
  cmd::Args none;
  // Null means that there is no backup. An empty backup is something else: the last text in the
  // loop is an empty string and must read back as one.
  EXPECT_EQ(testcmd::sync_fn("read_config_backup")(ctx, none).value(), Json(nullptr));
  EXPECT_FALSE(fs::exists(folders::app_data()));  // reading creates nothing

  for (std::string text : {std::string(R"({"lodestone.settings":"{}"})"), std::string("{}"), std::string()}) {
    cmd::Args save;
    // The second argument is the choice to keep the replaced backup; null leaves it out.
    save.values = {text, nullptr};
    // Neither argument carries bytes, but the list is given one entry for each value.
    save.byte_values.resize(2);
    ASSERT_EQ(testcmd::sync_fn("save_config_backup")(ctx, save).value(), Json(nullptr));
    EXPECT_EQ(testcmd::sync_fn("read_config_backup")(ctx, none).value(), Json(text));
  }
  fs::path file = folders::app_data() / "config.backup.json";
  EXPECT_EQ(mode_of(folders::app_data()), 0700);
  EXPECT_EQ(mode_of(file), 0600);
  // The backup is alone in its folder after three saves, so no temporary and no extra copy was
  // left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folders::app_data()), fs::directory_iterator()), 1);
}

// Local storage wiped and one stray byte in the backup: the interface restores what it can
// read, and the mirror's next save must not take the rest with it.
TEST_F(UtilitiesTest, ConfigBackupThatCannotBeReadIsKeptAsideBeforeItIsReplaced) {
  // put() below writes with a plain ofstream, so the folder has to exist first.
  ASSERT_TRUE(folders::ensure(folders::app_data()).ok());
  const fs::path dir = folders::app_data();
  const fs::path file = dir / "config.backup.json";
  // Writes straight to the file and past save_config_backup, so damage can be planted without
  // setting off the checks under test.
  auto put = [&](const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; };
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string whole = R"({"lodestone.settings":"{\"dataRate\":\"slow\"}","lodestone.accounts:v1":"{}"})";
  // Position 30 falls inside dataRate, between data and Rate. The text around the byte stays
  // intact, which is why the backup can still be read.
  const std::string stray_byte = std::string(whole).insert(30, "\xFF");
  // Position 50 falls after the first letter of the lodestone.accounts:v1 key. The extra quote
  // ends the key early and the text is no longer valid JSON.
  const std::string stray_quote = std::string(whole).insert(50, "\"");

  // A byte that is not UTF-8 reads as a replacement character: the rest stays readable.
  put(stray_byte);
  auto read = app::read_config_backup();
  ASSERT_TRUE(read.ok()) << read.message();
  // The first star opens the result and the second the optional inside it, which is empty when
  // there is no backup.
  EXPECT_EQ(**read, text::lossy(stray_byte));

  // Each save over a damaged backup keeps it first, under a name of its own.
  ASSERT_TRUE(app::save_config_backup("{}").ok());
  // The copy holds the original bytes, not the text with the replacement character.
  EXPECT_EQ(slurp(dir / "config.backup.json.corrupt"), stray_byte);
  put(stray_quote);
  ASSERT_TRUE(app::save_config_backup("{}").ok());
  EXPECT_EQ(slurp(dir / "config.backup.json.corrupt"), stray_byte);
  EXPECT_EQ(slurp(dir / "config.backup.json.corrupt-2"), stray_quote);
  EXPECT_EQ(mode_of(dir / "config.backup.json.corrupt-2"), 0600);
  // The same damage met again is kept once; a readable backup, a blank one or one that is
  // no object are told apart.
  put(stray_quote);
  // The same bytes already lie in corrupt-2, so no further copy is made.
  ASSERT_TRUE(app::save_config_backup("{}").ok());
  // Neither of these counts as damaged: one is a whole backup and the other only blank space. A
  // copy made here would take corrupt-3, which the check below expects to hold "[1,2]".
  for (const std::string readable : {whole, std::string(" \n")}) {
    put(readable);
    ASSERT_TRUE(app::save_config_backup("{}").ok());
  }
  // Valid JSON but not an object, so it is kept aside like damaged text.
  put("[1,2]");
  ASSERT_TRUE(app::save_config_backup("{}").ok());
  EXPECT_EQ(slurp(dir / "config.backup.json.corrupt-3"), "[1,2]");
  EXPECT_EQ(slurp(file), "{}");
  // Four entries: the backup and its copies corrupt, corrupt-2 and corrupt-3.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);

  // No room for a copy: the damaged backup is not replaced.
  put(stray_quote + "x");
  // Fills each remaining number up to kConfigAsideNames. Every file holds just its own number, so
  // none can pass for an existing copy of the damaged backup.
  for (int n = 4; n <= app::kConfigAsideNames; ++n)
    std::ofstream(dir / ("config.backup.json.corrupt-" + std::to_string(n))) << n;
  auto refused = app::save_config_backup("{}");
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("could not be kept aside"), std::string::npos) << refused.message();
  EXPECT_EQ(slurp(file), stray_quote + "x");
}

// The trader chose "Replace backup": the backup replaced stays beside it as a numbered copy
// that can be put back, and the log names it. The mirror's own saves keep no copies.
TEST_F(UtilitiesTest, AReplacedBackupIsKeptBesideItAsANumberedCopyNamedInTheLog) {
  std::vector<std::string> lines;
  std::mutex mu;
  log::uninstall();
  log::Options o;
  o.dir = root_ / "logdir";
  o.console = nullptr;
  // The callback may run on another thread, hence the lock. It refers to local variables, so the
  // log has to be uninstalled before they go out of scope.
  o.window = [&](const std::string& line, int) {
    std::lock_guard lk(mu);
    lines.push_back(line);
  };
  ASSERT_TRUE(log::install(std::move(o)).ok());
  // Holds eleven top-level keys and the next text three. The log line gives the count of the
  // backup being replaced, so it must say 11 first and 3 after that.
  const std::string eleven =
      R"({"lodestone.settings":"{}","lodestone.accounts:v1":"{}","lodestone.alerts":"[]","lodestone.layouts":"[]",)"
      R"("lodestone.hotkeys":"{}","lodestone.risk":"{}","lodestone.watchlist":"[]","lodestone.tour.seen.v1":"1",)"
      R"("lodestone.tip.a":"1","lodestone.tip.b":"1","lodestone.journal.v1":"{}"})";
  const std::string three = R"({"lodestone.settings":"{}","lodestone.grid:v1":"{}","lodestone.active":"1"})";
  cmd::Ctx ctx;
  // keep is passed as Json so that null, false and true can each be tried; only true makes a copy.
  auto save = [&](const std::string& text, Json keep) {
    cmd::Args a;
    a.values = {text, keep};
    a.byte_values.resize(2);
    return testcmd::sync_fn("save_config_backup")(ctx, a);
  };
  ASSERT_TRUE(save(eleven, nullptr).ok());
  // The trailing space makes this text differ from the one stored, so the save really replaces
  // something and still must keep no copy.
  ASSERT_TRUE(save(eleven + " ", false).ok());  // the mirror's saves: no copy
  const fs::path dir = folders::app_data();
  EXPECT_FALSE(fs::exists(dir / "config.backup.json.replaced"));
  // Puts the exact text back, so the copy made by the next save can be compared with it byte for
  // byte.
  ASSERT_TRUE(save(eleven, nullptr).ok());
  ASSERT_TRUE(save(three, true).ok());
  EXPECT_EQ(slurp(dir / "config.backup.json"), three);
  EXPECT_EQ(slurp(dir / "config.backup.json.replaced"), eleven);
  EXPECT_EQ(mode_of(dir / "config.backup.json.replaced"), 0600);
  // A second replace takes the next number; the first copy stays as it was.
  ASSERT_TRUE(save("{}", true).ok());
  EXPECT_EQ(slurp(dir / "config.backup.json.replaced"), eleven);
  EXPECT_EQ(slurp(dir / "config.backup.json.replaced-2"), three);
  // After this no callback runs, so lines can be read without the lock.
  log::uninstall();
  std::vector<std::string> said;
  for (const auto& l : lines)
    if (l.find("settings backup replaced") != std::string::npos) said.push_back(l);
  // Five saves were made, but only the two with keep set to true may be reported.
  ASSERT_EQ(said.size(), 2u);
  // Only the end is compared, because the line begins with a time that changes.
  EXPECT_TRUE(
      said[0].ends_with("[app_lib][INFO] settings backup replaced at the trader's word; the backup it held "
                        "(11 saved items) is kept as config.backup.json.replaced"))
      << said[0];
  EXPECT_TRUE(said[1].ends_with("(3 saved items) is kept as config.backup.json.replaced-2")) << said[1];
}

TEST_F(UtilitiesTest, ConfigBackupReadFailuresAnswerTheSystemText) {
  ASSERT_TRUE(folders::ensure(folders::app_data()).ok());
  fs::path file = folders::app_data() / "config.backup.json";
  // A folder under the backup's name makes reading fail with a system error, which must not be
  // taken for a missing backup and answered with null.
  fs::create_directory(file);
  EXPECT_EQ(app::read_config_backup().message(), "Is a directory");
  // A rename onto a folder fails; the temp file does not stay behind.
  fs::create_directory(file / "inside");
  EXPECT_FALSE(app::save_config_backup("x").ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(folders::app_data()), fs::directory_iterator()), 1);
}

// ---- links and folders -----------------------------------------------------------------------

TEST_F(UtilitiesTest, OpenExternalAcceptsOnlyWebUrls) {
  for (const char* ok : {"https://example.com/a?b=c", "http://localhost:8080/"}) {
    EXPECT_TRUE(app::open_external(ok).ok()) << ok;
  }
  for (const char* bad : {"HTTPS://example.com", "Http://example.com", "mailto:a@b.c", "file:///etc/passwd",
                          "/etc/passwd", "javascript:alert(1)", "", "https:/x", " https://x", "ftp://x"}) {
    EXPECT_EQ(app::open_external(bad).message(), "refusing to open a non-web URL") << bad;
  }
  // The list holds only the two accepted addresses, so none of the refused ones got as far as the
  // shell.
  EXPECT_EQ(shell_.urls, (std::vector<std::string>{"https://example.com/a?b=c", "http://localhost:8080/"}));
  // Shows that an error from the shell is passed on with its own words and not replaced by the
  // refusal text.
  shell_.open_result = err("no handler for https");
  EXPECT_EQ(app::open_external("https://x").message(), "no handler for https");
}

// A URL with a control character or without a host reaches no opener.
TEST_F(UtilitiesTest, OpenExternalRefusesUnsafeUrls) {
  const std::vector<std::string> bad = {"https://x\nfoo",
                                        "http://",
                                        "https://",
                                        std::string("https://x\0y", 11),
                                        std::string("https://\0x", 10),
                                        "https://x\r",
                                        "https://x/\ty",
                                        "https://x/\x7f",
                                        "https://x/\x1b[0m",
                                        "http:///path",
                                        "https://?q=1",
                                        "https://#frag",
                                        "https://user@/",
                                        "https://:443/",
                                        "https://[]/",
                                        "http://\\evil"};
  for (const auto& url : bad) EXPECT_EQ(app::open_external(url).message(), "refusing to open a non-web URL") << url;
  // Near neighbours of the refused ones: a user name and port with a host, a bracketed IPv6
  // address, a space in the path, and bytes above 7F, which are no control characters here.
  const std::vector<std::string> good = {"https://x", "https://user@x.org:8443/p?q#f", "http://[::1]:8080/",
                                         "https://a.b/c d", "https://x/\xc3\xa9"};
  for (const auto& url : good) EXPECT_TRUE(app::open_external(url).ok()) << url;
  // Equal to the input in text and order, so an accepted URL is handed over without being
  // rewritten.
  EXPECT_EQ(shell_.urls, good);
}

TEST_F(UtilitiesTest, OpenLogsCreatesTheFolderAndOpensIt) {
  fs::path logs = folders::app_logs();
  // Asserted first, so that finding the folder afterwards proves the command created it.
  ASSERT_FALSE(fs::exists(logs));
  cmd::Ctx ctx;
  cmd::Args none;
  EXPECT_EQ(testcmd::sync_fn("open_logs")(ctx, none).value(), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(logs));
  ASSERT_EQ(shell_.reveals.size(), 1u);
  EXPECT_EQ(shell_.reveals[0], std::make_pair(logs, false));
  shell_.reveal_result = err("cannot show");
  // By now the folder exists; a failure to show it becomes the command's answer instead of being
  // ignored as it is for snapshots.
  EXPECT_EQ(testcmd::sync_fn("open_logs")(ctx, none).message(), "cannot show");
}

// ---- interface log records -------------------------------------------------------------------

TEST_F(UtilitiesTest, LogEventLevelsAndTarget) {
  std::vector<std::pair<std::string, int>> seen;
  std::mutex mu;
  log::uninstall();
  log::Options o;
  o.dir = root_ / "logdir";
  o.console = nullptr;
  o.window = [&](const std::string& line, int level) {
    std::lock_guard lk(mu);
    seen.emplace_back(line, level);
  };
  // The options are moved in, but the callback keeps its references to seen and mu, which stay in
  // this function.
  ASSERT_TRUE(log::install(std::move(o)).ok());
  struct Case {
    const char* level;
    log::Level want;
    const char* word;
  };
  // The level word is matched exactly. "ERROR" and "Warn" differ from the known words in case, so
  // they are recorded as Info, as are unknown and empty words.
  const Case cases[] = {{"error", log::Level::Error, "ERROR"}, {"warn", log::Level::Warn, "WARN"},
                        {"ERROR", log::Level::Info, "INFO"},   {"Warn", log::Level::Info, "INFO"},
                        {"debug", log::Level::Info, "INFO"},   {"", log::Level::Info, "INFO"},
                        {"info", log::Level::Info, "INFO"}};
  cmd::Ctx ctx;
  for (const auto& c : cases) {
    cmd::Args a;
    a.values = {c.level, std::string("msg ") + c.level};
    a.byte_values.resize(2);
    EXPECT_EQ(testcmd::sync_fn("log_event")(ctx, a).value(), Json(nullptr));
  }
  log::uninstall();
  // One line per call and no others. Asserted before the loop, because the same index is used for
  // both lists.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, static_cast<int>(cases[i].want)) << cases[i].level;
    // For the second case the line has to end with "[webview][WARN] msg warn": the target is
    // fixed, the level comes from the table, and the message is passed on unchanged.
    std::string tail = std::string("[webview][") + cases[i].word + "] msg " + cases[i].level;
    EXPECT_TRUE(seen[i].first.ends_with(tail)) << seen[i].first;
  }
}

}  // namespace
}  // namespace lode
