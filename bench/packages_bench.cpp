// Package list parsing against the listing itself: parsing a real-sized listing of this host's
// own format (dpkg-query's, about 1,000 packages) must cost a small share of one dpkg-query run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/exec.h"
#include "ratio.h"
#include "sysinfo/packages.h"

namespace {

// Builds a listing of 1,000 distinct packages in memory and times its parsing against a real
// dpkg-query run. The two sides share no data: the baseline starts the command and captures what
// this host has, while the other side parses the generated text. Before its timed loop the parsing
// side counts the installed entries by plain text search, and each iteration checks the parser's
// result against that count.
constexpr int kPackages = 1000;

// A fixed-seed generator, so that every run parses the same listing.
class Draw {
 public:
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat quickly (the lowest just alternates), so only the
    // top 31 of the 64 bits are handed out.
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // n must not be zero; results run from 0 to n - 1.
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
  template <std::size_t N>
  std::string_view Pick(const std::array<std::string_view, N>& from) {
    return from[Below(N)];
  }

 private:
  std::uint64_t state_ = 0x5eed;
};

// Names and versions shaped as on a Debian server: library packages with their soname, "-dev",
// "-common" and other splits, names holding "+" and "." (libsigc++-2.0-0v5, python3.11), kernel
// images, versions with epochs, "~" and "+" revisions (1:2.38.1-5+b1, 2.4.72-1~deb12u1); a few
// packages removed but not purged ("rc") and a few held ("hi").
std::string DPKGListing() {
  static constexpr std::array<std::string_view, 40> kStems = {
      "ssl", "curl", "xml2", "pcre2", "sqlite3", "zstd", "lzma", "bz2", "gnutls", "nettle",
      "apr", "aprutil", "lua5.3", "python3.11", "perl", "glib2.0", "gtk-3", "pango-1.0", "cairo",
      "harfbuzz", "freetype", "fontconfig", "png16", "jpeg62-turbo", "tiff", "webp", "icu",
      "systemd", "udev", "pam", "krb5", "ldap", "sasl2", "nghttp2", "brotli", "maxminddb",
      "modsecurity", "clamav", "sigc++-2.0", "stdc++"};
  // The empty split stands twice, so about a quarter of the draws add no suffix.
  static constexpr std::array<std::string_view, 8> kSplits = {"", "", "-dev", "-common", "-bin",
                                                              "-data", "-doc", "-dbg"};
  static constexpr std::array<std::string_view, 24> kTools = {
      "apache2", "nginx", "openssh-server", "coreutils", "bash", "tar", "gzip", "iptables",
      "ipset", "rsyslog", "cron", "logrotate", "sudo", "vim", "less", "procps", "psmisc",
      "mariadb-server", "php8.2-cli", "g++-12", "fonts-dejavu-core", "ca-certificates",
      "tzdata", "dpkg"};
  static constexpr std::array<std::string_view, 6> kRevisions = {"-1", "-2+b1", "-9+deb12u4",
                                                                 "-1~deb12u1", "+dfsg-3", ""};
  Draw draw;
  std::set<std::string> names;
  std::string out;
  auto version = [&draw] {
    std::string v;
    if (draw.Below(12) == 0) v += std::to_string(1 + draw.Below(3)) + ":";
    v += std::to_string(draw.Below(20)) + "." + std::to_string(draw.Below(40));
    if (draw.Below(2) == 0) v += "." + std::to_string(draw.Below(30));
    if (draw.Below(10) == 0) v += "~rc" + std::to_string(1 + draw.Below(3));
    return v + std::string(draw.Pick(kRevisions));
  };
  // Counts distinct names, not attempts. The tables can form about 2,900 different names; with
  // kPackages above that number the loop would never end.
  while (static_cast<int>(names.size()) < kPackages) {
    std::string name;
    switch (draw.Below(6)) {
      case 0:
        name = std::string(draw.Pick(kTools)) + std::string(draw.Pick(kSplits));
        break;
      case 1:
        name = "linux-image-6.1.0-" + std::to_string(10 + draw.Below(20)) + "-amd64";
        break;
      case 2:
        name = "python3-" + std::string(draw.Pick(kStems)) + std::to_string(draw.Below(5));
        break;
      default:
        name = "lib" + std::string(draw.Pick(kStems)) + "-" + std::to_string(draw.Below(9)) +
               std::string(draw.Pick(kSplits));
        break;
    }
    // A repeated name is dropped before its line is written, so the listing has exactly one line
    // per name in the set.
    if (!names.insert(name).second) continue;
    std::uint32_t status = draw.Below(100);
    // Of the 100 values, 0 and 1 give "rc", 2 gives "hi" and the other 97 give "ii". The blank
    // after the letters is part of the status field, and the searches in ParseOurs rely on it.
    out += name + " " + version() + " " + (status < 2 ? "rc " : status < 3 ? "hi " : "ii ") + "\n";
  }
  return out;
}

void ListingBaseline(benchmark::State& state) {
  for (auto _ : state) {
    // The doubled backslash passes a literal \n to dpkg-query, which turns it into the line end
    // itself.
    exec::CmdResult r = exec::Exec({{"dpkg-query", "-W", "-f", "${Package} ${Version} ${db:Status-Abbrev}\\n"}});
    if (r.Err) {
      state.SkipWithError(r.Err->text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.Stdout);
  }
}

void ParseOurs(benchmark::State& state) {
  const std::string listing = DPKGListing();
  std::size_t installed = 0;
  // The blank before the status and the line end after it keep the search from matching inside a
  // name or version. Held packages count as installed, "rc" lines do not.
  for (std::size_t at = 0; (at = listing.find(" ii \n", at)) != std::string::npos; ++at) ++installed;
  for (std::size_t at = 0; (at = listing.find(" hi \n", at)) != std::string::npos; ++at) ++installed;
  for (auto _ : state) {
    auto packages = sysinfo::packages::ParseDPKGList(listing);
    if (packages.size() != installed) {
      state.SkipWithError("the listing did not parse to its installed packages");
      return;
    }
    benchmark::DoNotOptimize(packages);
  }
  // This is the number of lines parsed, removed packages included, so it is higher than the
  // installed count.
  state.counters["packages"] = kPackages;
}

// The comma expression runs the call while globals are initialised, before main. With 0.1, a
// baseline of 20 ms allows 2 ms for parsing.
const bool kGoal = (bench::Goal("package_parse", 0.1), true);

}  // namespace

BENCHMARK(ListingBaseline)->Name("package_parse/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOurs)->Name("package_parse/ours")->Unit(benchmark::kMillisecond);
