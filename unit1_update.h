// SPDX-License-Identifier: GPL-3.0-or-later
// The update check run at start-up: fetch the web site's version file and, when it names a newer
// version than the program's own, offer to open the download page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace glidewisp {

// What the update check reaches the world through.
struct TUpdateCheckEdges {
  // GETs a URL and returns the body of a 200 response; throws on any failure.
  std::function<std::vector<std::uint8_t>(const std::string& url)> get;
  // Shows the question and returns whether the user answered Yes.
  std::function<bool(const std::string& question)> ask;
  // Opens a URL in the user's browser.
  std::function<void(const std::string& url)> open;
};

inline constexpr const char* kUpdateQuestion =
    "New version is available. Would you like to download?";

// "http://" + site + path; `site` is a host, optionally with ":port".
std::string SiteURL(const std::string& site, const std::string& path);

// GETs "/version.txt" of `site`; when its first three bytes read as a number greater than
// `ownVersion`, asks the question and, on Yes, opens the download page "/#foryourpc". Every
// failure on the way (of any edge, or an unreadable number) ends the check silently.
void RunUpdateCheck(const std::string& site, long double ownVersion,
                    const TUpdateCheckEdges& edges) noexcept;

}  // namespace glidewisp
