/*
 * Drives the report and second-opinion save endpoints through Server::Handle, against a temporary
 * folder, with the server clock fixed at 09:30:15 on 5 May 2026 local time. Each call builds a
 * fresh Server from options_, so a test can change the folders, the converter, or the time limit
 * between calls. Report names join the fixed stamp, a cleaned model segment and the title slug.
 * Second-opinion names use the real calendar day and the specialist, so those tests bracket each
 * call with the wall clock. Clashing names get -2 and -3 suffixes. The tests also check reply
 * bodies, file permissions, and that failures leave no files behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/path.h"
#include "core/time.h"
#include "server/local_request.h"
#include "server/report_format.h"
#include "server/server.h"
#include "support/process_group.h"
#include "support/temp_dir.h"

namespace corvane::server {
namespace {

using ::corvane::testing::PermissionBits;
using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;
using ::testing::ElementsAre;

// This is the fixed clock in SetUp written as date_hhmmss, the prefix of every saved report name.
constexpr char kStamp[] = "2026-05-05_093015";

// An unreadable or missing folder yields one "<unreadable>" entry, so emptiness and size checks
// fail instead of passing.
std::vector<std::string> Names(const std::string& folder) {
  auto names = ReadDirNames(folder);
  return names ? *names : std::vector<std::string>{"<unreadable>"};
}

// Builds the expected reply with its fields in the given order and a trailing newline. Values are
// not escaped, so they must hold no quotes or backslashes. The tests list keys alphabetically, as
// the replies do.
std::string Reply(std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":\"" + value + "\"";
  }
  return out + "}\n";
}

class ReportHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.port = 8083;
    // By default both endpoints write into the same folder.
    options_.ReportsDir = reports_;
    options_.SecondOpinionDir = reports_;
    options_.Now = [] { return Time::Date(2026, 5, 5, 9, 30, 15, 0, Zone::Local()); };
  }

  // The service as the options stand now; tests change them between calls.
  Server server() const { return Server(options_); }

  // LocalRequest adds the local Host header and parses the target. Each call gets a new Server, so
  // options_ changes take effect at once.
  HttpResponse Call(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    HttpRequest req = LocalRequest(method, path, body);
    return server().Handle(req);
  }

  // Error replies are plain text ending in one newline.
  void ExpectText(const HttpResponse& res, int status, const std::string& text) {
    EXPECT_EQ(res.status, status);
    EXPECT_EQ(res.body, text + "\n");
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
  }

  TempDir root_;
  // This must be declared after root_ so the temporary root exists first. The Reports folder
  // itself is not created here; the handlers create it.
  const std::string reports_ = root_.Sub("PatientData/Reports");
  ServerOptions options_;
};

TEST_F(ReportHandlersTest, SavesReportUnderTimeModelAndTitle) {
  struct Case {
    const char* name;
    std::string body;
    std::string file;
    std::string provider_line, model_line, heading, text;
  };
  // The cases show several rules. The response is trimmed at both ends but markup is kept, and the
  // key "Response" is also read. A blank or missing provider or model becomes "Unknown". A
  // provider is trimmed but keeps its spelling. Separators are dropped from the model's file-name
  // segment but kept in the Model line. A rejected title gives the default heading.
  const Case cases[] = {
      {"title, provider and model",
       R"({"response":"  Rest the knee.\n\n<b>Ice</b> twice daily. \n",)"
       R"("title":"left knee pain follow up","provider":"openai","model":"gpt-5.6-luna"})",
       "_gpt-5.6-luna_Left-Knee-Pain-Follow-Up.md", "openai", "gpt-5.6-luna",
       "Left Knee Pain Follow Up", "Rest the knee.\n\n<b>Ice</b> twice daily."},
      {"nothing but the response", R"({"Response":"Fine.","provider":"  ","model":""})",
       "_Unknown_General-Clinical-Report.md", "Unknown", "Unknown", "General Clinical Report",
       "Fine."},
      {"model with separators, provider kept as sent",
       R"({"response":"x","title":"MRI results","provider":" anthropic ","model":" org/model:v1 "})",
       "_orgmodelv1_General-Clinical-Report.md", "anthropic", "org/model:v1",
       "General Clinical Report", "x"},
      {"model of dots stays part of the name",
       R"({"response":"x","title":"three plain words","model":".."})", "_.._Three-Plain-Words.md",
       "Unknown", "..", "Three Plain Words", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without PatientData, so the handler creates the folder, which must end up
    // with mode 0700 and one file.
    std::filesystem::remove_all(root_.Sub("PatientData"));
    HttpResponse res = Call("POST", "/api/report/save", c.body);
    const std::string file = reports_ + "/" + kStamp + c.file;
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    EXPECT_EQ(res.body, Reply({{"file", file}, {"status", "ok"}}));
    // Exactly one name means no temporary file was left beside the report.
    EXPECT_THAT(Names(reports_), ElementsAre(std::string(kStamp) + c.file));
    EXPECT_EQ(ReadTextFile(file), "# " + c.heading +
                                      "\n\n- **Date:** 5 May 2026, 09:30:15\n"
                                      "- **Provider:** " +
                                      c.provider_line + "\n- **Model:** " + c.model_line +
                                      "\n- **Document type:** saved clinical report\n\n---\n\n" +
                                      c.text + "\n");
    EXPECT_EQ(PermissionBits(file), 0600);
    EXPECT_EQ(PermissionBits(reports_), 0700);
  }
}

TEST_F(ReportHandlersTest, SameNameInTheSameSecondKeepsEveryReport) {
  const std::string body = R"({"title":"left knee pain follow up","model":"m","response":)";
  const std::string stem = reports_ + "/" + kStamp + "_m_Left-Knee-Pain-Follow-Up";
  const char* const texts[] = {"first", "second", "third"};
  const std::string files[] = {stem + ".md", stem + "-2.md", stem + "-3.md"};
  // All three saves fall in the same frozen second with the same title and model. They land in
  // .md, -2.md and -3.md, and none overwrites another.
  for (int i = 0; i < 3; ++i) {
    HttpResponse res = Call("POST", "/api/report/save", body + "\"" + texts[i] + "\"}");
    EXPECT_EQ(res.body, Reply({{"file", files[i]}, {"status", "ok"}}));
  }
  EXPECT_EQ(Names(reports_).size(), 3u);  // and no temporary file
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(ReadTextFile(files[i]), ::testing::EndsWith("\n\n" + std::string(texts[i]) + "\n"));
    EXPECT_EQ(PermissionBits(files[i]), 0600);
  }
}

TEST_F(ReportHandlersTest, ReportRefusals) {
  WriteTextFile(root_.Sub("plain-file"), "x");
  struct Case {
    const char* name;
    std::string method, body, reports_dir;
    int status;
    std::string text;
  };
  const std::string ok_body = R"({"response":"text"})";
  // A GET is refused with 405 before the body is read. Malformed, non-text, missing or blank
  // responses give 400. An empty or blank folder gives 500 before any folder is created. A folder
  // under a regular file cannot be made.
  const Case cases[] = {
      {"GET", "GET", ok_body, reports_, 405, "Method not allowed"},
      {"not JSON", "POST", "{", reports_, 400, "Invalid review payload"},
      {"empty body", "POST", "", reports_, 400, "Invalid review payload"},
      {"response not text", "POST", R"({"response":7})", reports_, 400, "Invalid review payload"},
      {"no response", "POST", R"({"title":"a b c"})", reports_, 400, "Invalid review payload"},
      {"blank response", "POST", R"({"response":" \n\t "})", reports_, 400,
       "Invalid review payload"},
      {"folder not configured", "POST", ok_body, "", 500, "Reports directory is not configured"},
      {"folder blank", "POST", ok_body, "  ", 500, "Reports directory is not configured"},
      {"folder under a file", "POST", ok_body, root_.Sub("plain-file/Reports"), 500,
       "Could not create report directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.ReportsDir = c.reports_dir;
    ExpectText(Call(c.method, "/api/report/save", c.body), c.status, c.text);
  }
  // None of the refusals created the default folder, including the cases that pointed at it.
  EXPECT_FALSE(std::filesystem::exists(reports_));
}

TEST_F(ReportHandlersTest, AFailedSaveLeavesNoTemporaryFile) {
  // A folder in the way only moves the report to the next free name.
  const std::string name = std::string(kStamp) + "_Unknown_General-Clinical-Report";
  // WriteTextFile creates "<name>.md" as a directory holding "inside", so that name is taken and
  // must survive the save untouched.
  WriteTextFile(reports_ + "/" + name + ".md/inside", "keep");
  EXPECT_EQ(Call("POST", "/api/report/save", R"({"response":"text"})").body,
            Reply({{"file", reports_ + "/" + name + "-2.md"}, {"status", "ok"}}));

  // A model name too long for any file name cannot be given its name.
  std::filesystem::remove_all(reports_);
  // 300 characters is longer than a file name allows. The save fails when the report is given its
  // final name, and the reply is a 500.
  const std::string model(300, 'm');
  ExpectText(Call("POST", "/api/report/save", R"({"response":"text","model":")" + model + "\"}"),
             500, "Could not finalize report");
  // The folder exists again, since Names would otherwise report "<unreadable>", yet it is empty,
  // so the temporary file was removed.
  EXPECT_TRUE(Names(reports_).empty());
}

// The second-opinion date comes from the wall clock, not the server's.
class SecondOpinionTest : public ReportHandlersTest {
 protected:
  // The reply, together with the real clock read just before and just after the call.
  struct Saved {
    HttpResponse res;
    Time before, after;
  };

  Saved Save(const std::string& body) {
    Saved saved;
    saved.before = Now();
    saved.res = Call("POST", "/api/second-opinion/save", body);
    saved.after = Now();
    return saved;
  }

  // The folder holds exactly one opinion named for the specialist; returns
  // its path.
  std::string ExpectOpinion(const Saved& saved, const std::string& specialist_part) {
    // The name uses the day the call ran. If midnight passed during the call, the first file's
    // prefix decides which of the two days applies.
    std::string day = saved.before.DayString();
    std::vector<std::string> names = Names(reports_);
    if (saved.after.DayString() != day && !names.empty() && !names[0].starts_with(day)) {
      day = saved.after.DayString();  // the call ran over midnight
    }
    const std::string file = reports_ + "/" + day + "_Second_Opinion_" + specialist_part + ".md";
    // The PDF path replaces the ".md" suffix. The reply names it even when no PDF was made, as the
    // converter-failure cases show.
    const std::string pdf = file.substr(0, file.size() - 3) + ".pdf";
    EXPECT_EQ(saved.res.status, 200);
    EXPECT_EQ(saved.res.body, Reply({{"file", file}, {"pdf", pdf}, {"status", "ok"}}));
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    return file;
  }

  // Writes an executable shell script under the temporary root and returns its path for
  // MarkdownToPDFPath.
  std::string Converter(const std::string& script) {
    const std::string converter = root_.Sub("Tools/Converters/md2pdf");
    WriteTextFile(converter, script);
    EXPECT_EQ(::chmod(converter.c_str(), 0755), 0);
    return converter;
  }
};

TEST_F(SecondOpinionTest, WritesOpinionAndAsksConverterForThePDF) {
  // The script copies "<name>.md" to "<name>.pdf", so the "PDF" holds the Markdown text byte for
  // byte.
  options_.MarkdownToPDFPath = Converter("#!/bin/sh\ncp \"$1\" \"${1%.md}.pdf\"\n");
  const std::string report = "Findings:\n- <none> & \"clear\"";  // kept as it is
  Saved saved = Save(R"({"specialist":"Dr. A. Smith","report":"Findings:\n- <none> & \"clear\""})");
  const std::string file = ExpectOpinion(saved, "Dr_A_Smith");

  const std::string content = ReadTextFile(file);
  const std::string head = "# Second Opinion Report: Dr. A. Smith\n**Date**: ";
  const std::string tail = "\n**Attending Agent**: Corvane\n\n---\n\n" + report;
  // The stamp is whatever lies between head and tail. It has the fixed width "YYYY-MM-DD
  // HH:MM:SS", so string order matches time order and it can be bounded by the before and after
  // readings.
  ASSERT_GT(content.size(), head.size() + tail.size());
  EXPECT_TRUE(content.starts_with(head)) << content;
  EXPECT_TRUE(content.ends_with(tail)) << content;
  const std::string stamp = content.substr(head.size(), content.size() - head.size() - tail.size());
  EXPECT_EQ(stamp.size(), std::string("2026-05-05 09:30:15").size()) << stamp;
  EXPECT_GE(stamp, saved.before.FormatDateTime());
  EXPECT_LE(stamp, saved.after.FormatDateTime());

  EXPECT_EQ(ReadTextFile(file.substr(0, file.size() - 3) + ".pdf"), content);
}

TEST_F(SecondOpinionTest, NamesStayInsideTheFolder) {
  struct Case {
    std::string specialist_json;
    std::string part;
  };
  // Slashes, backslashes, dots and NUL are dropped, and spaces become underscores: "..\..\x y"
  // gives "x_y". An empty specialist gives a name ending "_Second_Opinion_.md".
  const Case cases[] = {
      {R"("../../etc/x")", "etcx"},
      {R"("..\\..\\x y")", "x_y"},
      {R"("a\u0000b/.")", "ab"},
      {R"("")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specialist_json);
    // Each case starts from an empty root, so the next check proves nothing was written outside
    // PatientData.
    std::filesystem::remove_all(root_.path());
    std::filesystem::create_directories(root_.path());
    Saved saved = Save(R"({"report":"r","specialist":)" + c.specialist_json + "}");
    ExpectOpinion(saved, c.part);
    EXPECT_THAT(Names(root_.path()), ElementsAre("PatientData"));
    EXPECT_EQ(Names(reports_).size(), 1u);
  }
}

TEST_F(SecondOpinionTest, ConverterFailuresAreIgnored) {
  struct Case {
    const char* name;
    std::string converter;  // "" leaves it unconfigured
  };
  const Case cases[] = {
      {"not configured", ""},
      {"missing", root_.Sub("Tools/Converters/none")},
      {"failing", Converter("#!/bin/sh\necho broken >&2\nexit 3\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(reports_);
    options_.MarkdownToPDFPath = c.converter;
    Saved saved = Save(R"({"specialist":"Dr Who","report":"r"})");
    ExpectOpinion(saved, "Dr_Who");
    // Only the Markdown opinion is present in every case, and the reply is still the success
    // reply.
    EXPECT_EQ(Names(reports_).size(), 1u);  // no PDF appeared
  }
}

TEST_F(SecondOpinionTest, SameSpecialistTheSameDayKeepsEveryOpinion) {
  options_.MarkdownToPDFPath = Converter("#!/bin/sh\ncp \"$1\" \"${1%.md}.pdf\"\n");
  const std::string first =
      ExpectOpinion(Save(R"({"specialist":"Dr Who","report":"first report"})"), "Dr_Who");
  Saved second = Save(R"({"specialist":"Dr Who","report":"second"})");
  // The second opinion on the same day for the same specialist takes the -2 names for both the
  // Markdown and the PDF.
  const std::string file = first.substr(0, first.size() - 3) + "-2.md";
  const std::string pdf = first.substr(0, first.size() - 3) + "-2.pdf";
  EXPECT_EQ(second.res.body, Reply({{"file", file}, {"pdf", pdf}, {"status", "ok"}}));
  EXPECT_THAT(ReadTextFile(first), ::testing::EndsWith("---\n\nfirst report"));
  EXPECT_THAT(ReadTextFile(file), ::testing::EndsWith("---\n\nsecond"));
  EXPECT_EQ(ReadTextFile(pdf), ReadTextFile(file));
  // Opinions are written 0644, unlike reports, which are 0600.
  EXPECT_EQ(PermissionBits(file), 0644);
  EXPECT_EQ(Names(reports_).size(), 4u);  // two opinions, two PDFs
}

// A converter that hangs, and a child it started, are killed at the time
// limit; the opinion stays as Markdown and the page is told why.
TEST_F(SecondOpinionTest, HangingConverterIsStoppedAtItsTimeLimit) {
  // The script reads its own process group id from field 5 of /proc/$$/stat and records it. It
  // then waits on a background sleep, so both the script and its child outlive the time limit.
  options_.MarkdownToPDFPath =
      Converter("#!/bin/sh\nread -r _ _ _ _ pgid _ < /proc/$$/stat\necho $pgid > " +
                root_.Sub("pgid") + "\nsleep 600 &\nwait\n");
  // The limit in milliseconds is echoed in the error text below.
  options_.pdf_conversion_time_limit = std::chrono::milliseconds(2500);
  Saved saved = Save(R"({"specialist":"Dr Who","report":"kept"})");
  const std::string file = reports_ + "/" + saved.before.DayString() + "_Second_Opinion_Dr_Who.md";
  EXPECT_EQ(saved.res.status, 200);
  // A timeout still returns 200 with the Markdown path, but carries an error in place of a pdf
  // field.
  EXPECT_EQ(
      saved.res.body,
      Reply({{"error", "PDF conversion timed out after 2500 ms; the report was saved as Markdown"},
             {"file", file}}));
  EXPECT_THAT(ReadTextFile(file), ::testing::EndsWith("---\n\nkept"));

  const std::string pgid = ReadTextFile(root_.Sub("pgid"));
  ASSERT_FALSE(pgid.empty()) << "the converter never started";
  // std::stoi reads the recorded id and ignores the trailing newline that echo wrote.
  testing::GroupKiller leftovers{std::stoi(pgid)};
  // The converter ran in a process group of its own, apart from the test's group.
  EXPECT_NE(leftovers.pgid, ::getpgrp());
  // SIGKILL is delivered asynchronously: the group is gone soon, not at once.
  EXPECT_TRUE(testing::GroupEnds(leftovers.pgid));
}

TEST_F(SecondOpinionTest, Refusals) {
  ExpectText(Call("GET", "/api/second-opinion/save"), 405, "Method not allowed");
  // "[1]" is valid JSON but not an object, and a numeric specialist is the wrong type; both get
  // the same 400 text.
  for (const char* bad : {"{", "", R"({"specialist":7})", "[1]"}) {
    SCOPED_TRACE(bad);
    ExpectText(Call("POST", "/api/second-opinion/save", bad), 400, "Invalid JSON payload");
  }
}

TEST_F(SecondOpinionTest, FileErrorsAreShownToThePage) {
  WriteTextFile(root_.Sub("plain-file"), "x");
  struct Case {
    const char* name;
    std::string folder;
    std::string error;
  };
  // File errors come back as 200 with an error field. An empty folder leads to a mkdir of the
  // empty path.
  const Case cases[] = {
      {"folder not configured", "",
       "failed to create report directory: mkdir : no such file or directory"},
      {"folder under a file", root_.Sub("plain-file/Reports"),
       "failed to create report directory: mkdir " + root_.Sub("plain-file") + ": not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.SecondOpinionDir = c.folder;
    HttpResponse res = Call("POST", "/api/second-opinion/save", R"({"specialist":"Dr Who"})");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"error\":\"" + c.error + "\"}\n");
  }

  // A name too long for the folder: the text names the step that failed.
  options_.SecondOpinionDir = reports_;
  // No report field is given, yet the request is accepted. The 300-character name fails at the
  // link step, and nothing stays in the folder.
  HttpResponse res = Call("POST", "/api/second-opinion/save",
                          R"({"specialist":")" + std::string(300, 'w') + "\"}");
  EXPECT_EQ(res.status, 200);
  EXPECT_THAT(res.body, ::testing::StartsWith("{\"error\":\"failed to save report: link "));
  EXPECT_THAT(res.body, ::testing::EndsWith(": file name too long\"}\n"));
  EXPECT_TRUE(Names(reports_).empty());
}

TEST(ReportFormatTest, SafeFileSegment) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A space becomes a hyphen and a tab is dropped. Names that lose every character, such as all
  // separators or all Cyrillic letters, become "Unknown". ".." stays as it is.
  const Case cases[] = {
      {"gpt-5.6-luna", "gpt-5.6-luna"},
      {"org/model:v1", "orgmodelv1"},
      {"a b\tc", "a-bc"},
      {"llama3 8B_q4", "llama3-8B_q4"},
      {"", "Unknown"},
      {"/:\\", "Unknown"},
      {"модель", "Unknown"},
      {"..", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(safeFileSegment(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::server
