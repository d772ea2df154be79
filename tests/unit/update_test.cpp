// SPDX-License-Identifier: GPL-3.0-or-later
// The update check as a procedure: what it fetches, when it asks, what it opens, and that no
// failure of any of its edges gets out.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "unit1_update.h"

namespace glidewisp {
namespace {

// The program's own version that the served bodies are compared against.
constexpr long double kOwnVersion = 1.0L;
constexpr const char* kSite = "glidewisp.example:8080";

// Edges that record what the check did with them.
struct Recorder {
  // The same body is served for every fetch, and answerYes is the reply to every question.
  explicit Recorder(std::string served, bool yes = true)
      : body(std::move(served)), answerYes(yes) {}

  std::string body;
  bool answerYes;
  std::vector<std::string> fetched, asked, opened;

  // Each edge captures this, so the Recorder must outlive every copy of the edges it hands out.
  TUpdateCheckEdges Edges() {
    return {.get =
                [this](const std::string& url) {
                  fetched.push_back(url);
                  // The body is served as raw bytes, so cases can include a byte-order mark.
                  return std::vector<std::uint8_t>(body.begin(), body.end());
                },
            .ask =
                [this](const std::string& question) {
                  asked.push_back(question);
                  return answerYes;
                },
            .open = [this](const std::string& url) { opened.push_back(url); }};
  }
};

struct BodyCase {
  std::string body;
  bool asks;
};

// Only the first three bytes are compared. "1.15" is read as 1.1 and is newer, while "1.05" is
// read as 1.0 and is not. With a byte-order mark the first three bytes are the mark itself, so
// nothing is asked.
TEST(UpdateCheck, AsksOnlyForANewerVersionInTheFirstThreeBytes) {
  const std::vector<BodyCase> cases = {
      {"1.1", true},
      {"1.1\n", true},
      {"2", true},
      {"1.0", false},
      {"0.9", false},
      {"1.05", false},
      {"1.15", true},
      {" 1.2", false},
      {"1,5", false},
      {"abc", false},
      {"", false},
      {"\xEF\xBB\xBF"
       "1.1",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("body \"" + c.body + "\"");
    Recorder recorder(c.body);
    RunUpdateCheck(kSite, kOwnVersion, recorder.Edges());
    // Exactly one fetch per run, to the site's version.txt, whatever the body holds.
    EXPECT_EQ(recorder.fetched,
              std::vector<std::string>{"http://glidewisp.example:8080/version.txt"});
    // answerYes defaults to true, so each question is followed by opening the download page.
    if (c.asks) {
      EXPECT_EQ(recorder.asked,
                std::vector<std::string>{"New version is available. Would you like to download?"});
      EXPECT_EQ(recorder.opened,
                std::vector<std::string>{"http://glidewisp.example:8080/#foryourpc"});
    } else {
      EXPECT_TRUE(recorder.asked.empty());
      EXPECT_TRUE(recorder.opened.empty());
    }
  }
}

TEST(UpdateCheck, ComparesAgainstTheOwnVersion) {
  Recorder recorder("1.1");
  // The same recorder is reused, so asked accumulates: it stays empty here and holds one question
  // after the next call.
  RunUpdateCheck(kSite, 1.1L, recorder.Edges());
  EXPECT_TRUE(recorder.asked.empty()) << "equal is not newer";
  RunUpdateCheck(kSite, 1.05L, recorder.Edges());
  EXPECT_EQ(recorder.asked.size(), 1u);
}

TEST(UpdateCheck, CancelOpensNothing) {
  Recorder recorder("2", false);
  RunUpdateCheck(kSite, kOwnVersion, recorder.Edges());
  EXPECT_EQ(recorder.asked.size(), 1u);
  EXPECT_TRUE(recorder.opened.empty());
}

// All three copies share one Recorder, so asked and opened accumulate across the three runs.
TEST(UpdateCheck, FailuresOfEveryEdgeStaySilent) {
  Recorder recorder("2");
  TUpdateCheckEdges edges = recorder.Edges();
  const auto throwing = [](const std::string&) -> std::vector<std::uint8_t> {
    throw std::runtime_error("curl_easy_perform: Couldn't connect to server");
  };

  TUpdateCheckEdges failingGet = edges;
  failingGet.get = throwing;
  EXPECT_NO_THROW(RunUpdateCheck(kSite, kOwnVersion, failingGet));
  EXPECT_TRUE(recorder.asked.empty()) << "nothing is asked after a failed fetch";

  TUpdateCheckEdges failingDialog = edges;
  // The failing ask records nothing, so after this run asked is still empty.
  failingDialog.ask = [](const std::string&) -> bool { throw 42; };  // not even a std::exception
  EXPECT_NO_THROW(RunUpdateCheck(kSite, kOwnVersion, failingDialog));
  EXPECT_TRUE(recorder.opened.empty());

  TUpdateCheckEdges failingBrowser = edges;
  failingBrowser.open = [](const std::string&) { throw std::runtime_error("g_spawn_async"); };
  EXPECT_NO_THROW(RunUpdateCheck(kSite, kOwnVersion, failingBrowser));
  // Only this run's ask was recorded; it ran before the failing open.
  EXPECT_EQ(recorder.asked.size(), 1u);
}

}  // namespace
}  // namespace glidewisp
