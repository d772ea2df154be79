// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit1_update.h"

#include "unit1_version.h"

namespace glidewisp {

std::string SiteURL(const std::string& site, const std::string& path) {
  return "http://" + site + path;
}

void RunUpdateCheck(const std::string& site, long double ownVersion,
                    const TUpdateCheckEdges& edges) noexcept {
  try {
    const std::vector<std::uint8_t> body = edges.get(SiteURL(site, "/version.txt"));
    if (!IsNewerVersion(ReadVersionNumber(body), ownVersion)) return;
    if (edges.ask(kUpdateQuestion)) edges.open(SiteURL(site, "/#foryourpc"));
  } catch (...) {
    // The check is a courtesy: a missing network, a broken site or a failed browser start must
    // never stop the program from starting.
  }
}

}  // namespace glidewisp
