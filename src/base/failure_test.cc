#include "base/failure.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "support/test_env.h"

namespace varnel {
namespace {

/// `text` with the roff escapes of the manual page replaced by the
/// characters they stand for.
std::string unescapeRoff(std::string text) {
  const std::pair<std::string, std::string> escapes[] = {
      {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\-", "-"}, {"\\ ", " "}};
  for (const auto& [escape, character] : escapes) {
    for (size_t at = text.find(escape); at != std::string::npos;
         at = text.find(escape, at + character.size())) {
      text.replace(at, escape.size(), character);
    }
  }
  return text;
}

/// The messages of the manual page's EXIT STATUS section, each with the
/// status it is listed under: a status is a `.B` line right after `.TP`,
/// its messages the quoted `.B` lines up to the next `.TP`.
std::set<std::pair<int, std::string>> pageFailures(const std::string& page) {
  std::set<std::pair<int, std::string>> listed;
  const size_t start = page.find("\n.SH EXIT STATUS\n");
  if (start == std::string::npos) return listed;
  const size_t end = page.find("\n.SH ", start + 1);
  const std::string section = page.substr(start, end - start);
  int status = -1;
  bool afterTp = false;
  size_t lineStart = 0;
  while (lineStart < section.size()) {
    size_t lineEnd = section.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = section.size();
    const std::string line = section.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line == ".TP") {
      afterTp = true;
      continue;
    }
    if (afterTp && line.rfind(".B ", 0) == 0) status = std::stoi(line.substr(3));
    afterTp = false;
    if (line.size() > 5 && line.rfind(".B \"", 0) == 0 && line.back() == '"') {
      listed.emplace(status, unescapeRoff(line.substr(4, line.size() - 5)));
    }
  }
  return listed;
}

/// The manual page lists every failure of the table under its status, and
/// no message that the table lacks.
TEST(FailureTest, TheManualPageListsExactlyTheTable) {
  const std::string page = testing::readFile(std::string(VARNEL_SOURCE_DIR) + "/doc/varnel.1");
  ASSERT_FALSE(page.empty()) << "doc/varnel.1 not found";
  const std::set<std::pair<int, std::string>> listed = pageFailures(page);

  std::set<std::pair<int, std::string>> table;
  for (const Failure& failure : failures::kAll) {
    table.emplace(exitStatus(failure.status), std::string(failure.message));
  }
  for (const auto& [status, message] : table) {
    EXPECT_TRUE(listed.count({status, message}))
        << "the manual page lacks status " << status << ": " << message;
  }
  for (const auto& [status, message] : listed) {
    EXPECT_TRUE(table.count({status, message}))
        << "the manual page lists a failure the table lacks, status " << status << ": " << message;
  }
}

/// Each status of the table, 1 to 11, has at least one failure, and the
/// table holds no message twice.
TEST(FailureTest, EveryStatusHasAFailureAndEveryMessageIsOne) {
  std::map<int, int> perStatus;
  std::set<std::string> messages;
  for (const Failure& failure : failures::kAll) {
    ++perStatus[exitStatus(failure.status)];
    EXPECT_TRUE(messages.insert(std::string(failure.message)).second)
        << "listed twice: " << failure.message;
  }
  for (int status = 1; status <= 11; ++status) EXPECT_GT(perStatus[status], 0) << status;
  EXPECT_EQ(perStatus.size(), 11u);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

/// What `failWith(failure)` raises while `cause` is the recorded one.
Failure raisedWith(const Failure& failure, platform::SystemCause cause) {
  platform::noteSystemCause(cause.call, cause.code);
  try {
    failWith(failure);
  } catch (const Failure& raised) {
    platform::forgetSystemCause();
    return raised;
  }
  return {};
}

TEST(FailWithTest, CarriesTheSystemCauseOnlyForFailuresOfFiles) {
  const platform::SystemCause cause{"open", 2};
  for (const Failure& failure : failures::kAll) {
    const Failure raised = raisedWith(failure, cause);
    EXPECT_EQ(raised, failure);
    const bool fromFiles =
        failure.status == Status::kUnreadable || failure.status == Status::kUnwritable;
    EXPECT_EQ(static_cast<bool>(raised.cause), fromFiles) << failure.message;
    if (fromFiles) {
      EXPECT_STREQ(raised.cause.call, "open");
      EXPECT_EQ(raised.cause.code, 2);
    }
  }
  EXPECT_FALSE(raisedWith(failures::kTargetUnreadable, {}).cause);
}

}  // namespace
}  // namespace varnel
