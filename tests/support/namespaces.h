// SPDX-License-Identifier: GPL-3.0-or-later
// Running a piece of a test in a child process inside Linux namespaces of its own (needs root),
// so that it can change network interfaces or mount files without touching the machine.
//
//   auto result = glidewisp::test::InNewNamespaces(CLONE_NEWNET, {"ip link set lo up"}, [] {
//     return Join(LocalIPv4Addresses());          // what the child prints comes back as text
//   });
//   if (!result.ran) GTEST_SKIP() << result.skipReason;
//   EXPECT_EQ(result.output, "...");
//
// With CLONE_NEWNS every mount of the child is private to it. Nothing here depends on
// GoogleTest.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace glidewisp::test {

struct NamespacedRun {
  bool ran = false;        // false: the namespaces or a set-up command are not available here
  std::string skipReason;  // why not
  std::string output;      // what `body` returned
};

// Forks; the child enters new namespaces (`flags` as for unshare(2)), runs the shell commands of
// `setup` in order, then `body`, and hands back what `body` returned.
NamespacedRun InNewNamespaces(int flags, const std::vector<std::string>& setup,
                              const std::function<std::string()>& body);

}  // namespace glidewisp::test
