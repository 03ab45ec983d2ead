// Alert-log lines for the nightly fold's benchmarks, from a fixed seed: mostly 300 B to 3 KB,
// some to 64 KB, a few near 4 MiB; levels mostly 3 to 5; hundreds of rule ids and ModSecurity
// lines; IPv4 sources with repeats, IPv6, "-", host names, absent and win event sources; escapes
// and unknown keys; at set rates bad JSON, wrong types on deciding fields (text for number, number
// for text, list for scalar), CRLF, blank lines, invalid UTF-8 (only in non-deciding texts of lines
// under 64 KB), an over-long line and a cut last line. The generator folds what it writes on the
// deciding fields, so every side's report can be checked against it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace bench {

struct FoldEntry {
  std::string rule_id;
  std::string source;  // the first qualifying alert's source address
  std::uint64_t count = 0;
};

struct GeneratedLog {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::vector<FoldEntry> fold;  // first-met order
};

class AlertGenerator {
 public:
  // distinct_keys: how many rule ids qualifying alerts draw from.
  AlertGenerator(std::uint64_t seed, std::size_t distinct_keys)
      : rng_(seed), keys_(distinct_keys) {}

  GeneratedLog Write(std::FILE* out, std::uint64_t target_bytes) {
    GeneratedLog log;
    std::unordered_map<std::string, std::size_t> index;
    std::string line;
    bool overlong_done = false;
    while (log.bytes < target_bytes) {
      bool qualifies = false;
      std::string key, source;
      std::uint64_t r = Pick(10000);
      if (r < 30) {
        line = "{\"rule\":{\"level\":7,\"id\":\"5710\"},\"srcip\":\"1.2.3.4\"";  // bad JSON: cut
      } else if (r < 60) {
        line.clear();  // blank
      } else if (!overlong_done && log.bytes > target_bytes / 2) {
        overlong_done = true;
        line = "{\"rule\":{\"level\":9,\"id\":\"1\"},\"full_log\":\"" + std::string(4194305, 'o') +
               "\"}";
      } else {
        line = Alert(qualifies, key, source, r < 120);
      }
      if (qualifies) {
        auto [it, fresh] = index.emplace(key, log.fold.size());
        if (fresh) log.fold.push_back({key, source, 0});
        ++log.fold[it->second].count;
      }
      line += Pick(100) < 2 ? "\r\n" : "\n";
      std::fwrite(line.data(), 1, line.size(), out);
      log.bytes += line.size();
      ++log.lines;
    }
    // A cut last line: not JSON.
    std::string cut = "{\"rule\":{\"level\":12,\"id\":\"5712\"},\"srcip\":\"203.0";
    std::fwrite(cut.data(), 1, cut.size(), out);
    log.bytes += cut.size();
    ++log.lines;
    return log;
  }

 private:
  std::uint64_t Pick(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }

  std::string Address(std::string& plain) {
    std::uint64_t r = Pick(100);
    if (r < 70)
      plain = fmt::format("203.0.{}.{}", Pick(40), Pick(250) + 1);
    else if (r < 80)
      plain = fmt::format("2001:db8::{:x}", Pick(5000) + 1);
    else if (r < 85)
      plain = "-";
    else if (r < 90)
      plain = fmt::format("host{}.example.com", Pick(50));
    else
      plain = "198.51.100." + std::to_string(Pick(200) + 1);
    return "\"" + plain + "\"";
  }

  static const std::string& Waf() {
    static const std::string text =
        R"([modsecurity] [client 203.0.113.9] [domain shop.example] [403] [20261226-ab]  [file \"/etc/modsec/crs/REQUEST-949.conf\"] [line \"80\"] [id \"949110\"] [rev \"\"] [msg \"Inbound Anomaly Score Exceeded (Total Score: 5)\"] [severity \"CRITICAL\"] [ver \"OWASP_CRS/3.3.4\"])";
    return text;
  }

  std::string Filler(std::size_t n, bool bad_utf8) {
    std::string s;
    s.reserve(n + 16);
    static const char* words[] = {"session",    "opened",     "for",     "user",
                                  "root",       "by",         "(uid=0)", "\\\"quoted\\\"",
                                  "tab\\there", "caf\\u00e9", "\\/path"};
    while (s.size() < n) {
      s += words[Pick(std::size(words))];
      s += ' ';
    }
    if (bad_utf8) s += "\xff\xfe";
    return s;
  }

  // One alert object; `qualifies`, `key` and `source` as the fold sees it.
  std::string Alert(bool& qualifies, std::string& key, std::string& source, bool wrong_type) {
    std::uint64_t lr = Pick(100);
    int level = lr < 85 ? 3 + static_cast<int>(Pick(3)) : 6 + static_cast<int>(Pick(7));
    std::string rule_id = std::to_string(Pick(100) < 80 ? 5700 + Pick(keys_) : 31100 + Pick(keys_));
    bool waf = Pick(100) < 8;
    std::size_t size_pick = Pick(100000);
    std::size_t size = size_pick < 95000   ? 300 + Pick(2700)
                       : size_pick < 99995 ? 3000 + Pick(61000)
                                           : 4000000;
    bool bad_utf8 = size < 60000 && Pick(100) < 3;

    std::string level_text = std::to_string(level);
    std::string id_text = "\"" + rule_id + "\"";
    std::string src_plain, data_plain, win_plain;
    std::string srcip = Pick(100) < 60 ? Address(src_plain) : "";
    std::string data_src = Pick(100) < 30 ? Address(data_plain) : "";
    std::string win = Pick(100) < 5 ? Address(win_plain) : "";
    bool typed_ok = true;
    if (wrong_type) {
      typed_ok = false;
      switch (Pick(3)) {
        case 0:
          level_text = "\"" + level_text + "\"";
          break;  // text for a number
        case 1:
          id_text = rule_id;
          break;  // number for a text
        default:
          level_text = "[" + level_text + "]";  // list for a scalar
      }
    }
    std::string out = "{\"timestamp\":\"2026-12-25T10:00:00.000+0000\",";
    out += fmt::format(
        "\"rule\":{{\"level\":{},\"description\":\"{}\",\"id\":{},\"firedtimes\":{},"
        "\"mail\":false,\"groups\":[\"syslog\",\"sshd\"],\"pci_dss\":[\"10.2.4\"]}},",
        level_text, "sshd: authentication failed", id_text, Pick(50));
    out += "\"agent\":{\"id\":\"000\",\"name\":\"hub\"},\"manager\":{\"name\":\"hub\"},";
    out += fmt::format("\"id\":\"{}.{}\",", Pick(1u << 30), Pick(100000));
    if (!srcip.empty()) out += "\"srcip\":" + srcip + ",";
    out += "\"data\":{";
    if (!data_src.empty()) out += "\"srcip\":" + data_src + ",";
    if (!win.empty()) out += "\"win\":{\"eventdata\":{\"ipAddress\":" + win + "}},";
    out += "\"extra_data\":\"" + Filler(size / 3, bad_utf8) + "\"},";
    out += fmt::format("\"unknown_{}\":{{\"n\":[1,2.5,-3e2,null,true]}},", Pick(20));
    std::string full_log = waf ? Waf() : "Dec 25 sshd[1]: " + Filler(size / 2, false);
    out += "\"full_log\":\"" + full_log + "\",\"location\":\"/var/log/auth.log\"}";

    qualifies = typed_ok && level > 5;
    if (qualifies) {
      key = waf ? "949110" : rule_id;
      bool win_ok =
          !win_plain.empty() && win_plain != "-" && win_plain.find("host") == std::string::npos;
      source = win_ok                ? win_plain
               : !src_plain.empty()  ? src_plain
               : !data_plain.empty() ? data_plain
                                     : "127.0.0.1";
    }
    return out;
  }

  std::mt19937_64 rng_;
  std::size_t keys_;
};

}  // namespace bench
