/*
 * Turns the item names asked for into Component records that carry packages, versions and the
 * enabling setting. componentsGet settles the list with itemsGet, refreshes the file versions,
 * takes a local and a remote view of the registry and passes each item's two versions to a
 * builder. The builders end in newComponent, which records the "pre" stage at once; after a caller
 * has recorded "post", VersionsCompare logs what changed. Host facts come from one sysinfo hub,
 * whose parts may be null and are tested before use.
 */
#include "updater/catalogue.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"
#include "sysinfo/sysinfo.h"

namespace zib {
namespace {

sysinfo::SI& Hub(protocol::Interaction& context) {
  return context.Sysinfo ? *context.Sysinfo : sysinfo::Instance();
}

// Without package data the host counts as not DPKG, so the builders use their other package list.
bool IsDPKG(sysinfo::SI& si) { return si.Packages && si.Packages->DPKG; }

// Null both when there is no Apache record and when Apache is not installed. The pointer is
// borrowed from the hub and must not outlive its record.
const sysinfo::apache::Apache* InstalledApache(sysinfo::SI& si) {
  return si.Apache && si.Apache->IsInstalled() ? si.Apache.get() : nullptr;
}

bool IsTestingChannel(const std::string& channel) {
  return channel == "beta" || channel == "testing" || channel == "xog-6.0-testing";
}

}  // namespace

void Component::Versions(protocol::Interaction& context, const std::string& stage) {
  std::map<std::string, std::string>* into = nullptr;
  if (stage == "pre") {
    into = VersionsPre.get();
  } else if (stage == "post") {
    into = VersionsPost.get();
  } else {
    return;
  }
  // Both stages read the hub's package map, so a change shows only if that map was reloaded
  // between "pre" and "post".
  if (DownloadType == "rpm") {
    auto& si = Hub(context);
    for (const auto& name : Packages) {
      // Stays empty for a package that is not installed, so the name is still recorded and a later
      // installation shows as a change from nothing.
      std::string version;
      if (si.Packages) {
        auto it = si.Packages->PkgMap.find(name);
        if (it != si.Packages->PkgMap.end()) version = it->second.Version;
      }
      (*into)[name] = version;
    }
    return;
  }
  (*into)[Key] = stage == "pre" ? VersionLocal : VersionRemote;
}

void Component::VersionsCompare(protocol::Interaction& context) const {
  context.Log(0, fmt::format("updates:{}", Key));
  // Walks the "pre" names in sorted order; a name recorded only in "post" is not logged, and one
  // missing from "post" counts as empty.
  for (const auto& [name, before] : *VersionsPre) {
    auto it = VersionsPost->find(name);
    std::string after = it == VersionsPost->end() ? "" : it->second;
    std::string head = fmt::format("... {}:{}", core::PadRight(name, 25), core::PadRight(before, 15));
    context.Log(0, before == after ? head + " no change" : fmt::format("{} -> {}", head, after));
  }
}

std::vector<std::string> itemsGet(protocol::Interaction& context,
                                  const std::vector<std::string>& items,
                                  const config::Config& settings) {
  auto& si = Hub(context);
  if (si.HX && si.HX->IsHX()) {
    // An unset setting counts as "yes"; another value, even "YES", turns the scanner off.
    bool scanner = settings.Get("QUV_VULNERABILITY_SCANNER").value_or("yes") == "yes";
    if (items.empty()) {
      std::vector<std::string> out = {"quv", "quv-web", "modsec", "ossec", "clamav", "geomap"};
      if (scanner) {
        out.push_back("vulnerability-scanner");
        out.push_back("vulnerability-feed");
      }
      return out;
    }
    // With the scanner off, its two items are dropped even when asked for by name.
    if (scanner) return items;
    std::vector<std::string> out;
    for (const auto& item : items) {
      if (item != "vulnerability-feed" && item != "vulnerability-scanner") out.push_back(item);
    }
    return out;
  }
  // Reached only when IsHX did not hold. In the remaining cases the list goes back as given, and
  // an empty one yields no components.
  if (si.HX && si.HX->IsZIB() && items.empty()) return {"zib", "modsec"};
  return items;
}

Component newComponent(protocol::Interaction& context, std::string key, std::string vkey,
                       std::string title, std::string download_type, bool current,
                       std::string local, std::string remote, std::vector<std::string> packages,
                       std::string required_rpm, std::string required_config, bool was_updated) {
  Component c;
  c.Key = std::move(key);
  c.VKey = std::move(vkey);
  c.Title = std::move(title);
  c.DownloadType = std::move(download_type);
  c.IsCurrent = current;
  c.VersionLocal = std::move(local);
  c.VersionRemote = std::move(remote);
  c.Packages = std::move(packages);
  c.RequiredRPM = std::move(required_rpm);
  c.RequiredConfig = std::move(required_config);
  c.WasUpdated = was_updated;
  // Must come last: it reads DownloadType, Packages, Key and VersionLocal. The returned record
  // keeps the recorded stage through its shared pointers.
  c.Versions(context, "pre");
  return c;
}

// For example, a DPKG host with Apache installed, IsApache2 set and OSSEC_MODE "agent" gets quv,
// libapache2-mod-security2 and ossec-hids-agent.
Component componentQuv(protocol::Interaction& context, bool current, const std::string& local,
                       const std::string& remote, const config::Config& settings) {
  auto& si = Hub(context);
  std::vector<std::string> packages;
  if (IsDPKG(si)) {
    packages = {"quv"};
    if (const auto* a = InstalledApache(si)) {
      // IsEasyApache is tested first, so a host with both flags gets one module package, the ea-
      // one.
      if (a->IsEasyApache) {
        packages.push_back("ea-apache24-mod_security2");
      } else if (a->IsApache2) {
        packages.push_back("libapache2-mod-security2");
      }
    }
  } else {
    packages = {"quv",        "quv-hub-utils", "morvane-connector", "clamd",
                "clamav",     "ipset",         "vorlexd",           "vorlex-waf",
                "ossec-hids", "mod_security",  "ea-apache24-mod_security2"};
  }
  if (auto mode = settings.Get("OSSEC_MODE")) {
    if (*mode == "server") packages.push_back("ossec-hids-server");
    if (*mode == "client") packages.push_back("ossec-hids-client");
    if (*mode == "agent") packages.push_back("ossec-hids-agent");
  }
  return newComponent(context, "quv", "QUV", "Core packages", "rpm", current, local, remote,
                      std::move(packages), "", "", false);
}

Component componentZib(protocol::Interaction& context, bool current, const std::string& local,
                       const std::string& remote) {
  auto& si = Hub(context);
  std::vector<std::string> packages = {"zib"};
  if (IsDPKG(si)) {
    if (const auto* a = InstalledApache(si)) {
      if (a->IsEasyApache) {
        packages.push_back("ea-apache24-mod_security2");
      } else if (a->IsApache2) {
        bool plesk = si.System && si.System->IsPlesk();
        packages.push_back(plesk ? "libapache2-modsecurity-plesk" : "libapache2-mod-security2");
      }
    }
  } else {
    packages.push_back("mod_security");
  }
  return newComponent(context, "zib", "ZIB", "Core packages", "rpm", current, local, remote,
                      std::move(packages), "", "", false);
}

Component componentModsec(protocol::Interaction& context, bool current, const std::string& local,
                          const std::string& remote) {
  auto& si = Hub(context);
  // Plesk hosts get the "modsec" record even with Nginx installed; a missing System counts as not
  // Plesk.
  bool nginx = si.Nginx && si.Nginx->IsInstalled() && !(si.System && si.System->IsPlesk());
  if (nginx) {
    return newComponent(context, "nginx-waf", "NGINX_MODSEC", "Kestavon Nginx WAF Rules", "rule",
                        current, local, remote, {}, "", "MODSEC_ENABLED", false);
  }
  return newComponent(context, "modsec", "MODSEC", "Kestavon WAF Rules", "rule", current, local,
                      remote, {}, "", "MODSEC_ENABLED", false);
}

std::vector<Component> componentsGet(protocol::Interaction& context, const std::string& channel,
                                     const std::vector<std::string>& items,
                                     const config::Config& settings) {
  auto& si = Hub(context);
  auto list = itemsGet(context, items, settings);
  // The calls below need a registry; one made here starts with empty maps and stays in the hub for
  // later callers.
  if (!si.Vers) si.Vers = std::make_shared<sysinfo::Versions>();
  si.Vers->UpdateLocalFile();
  sysinfo::VersionMap local = si.Vers->GetZIBFiltered("local");
  // The testing view stores its entries under the plain names, so a lookup of "QUV" finds the
  // QUV_TESTING version and the code below needs no second set of keys. The local view is the same
  // for every channel.
  sysinfo::VersionMap remote = si.Vers->GetZIBFiltered(IsTestingChannel(channel) ? "testing" : "remote");
  // The filtered maps already hold "0" for known keys without an entry; this default covers a key
  // outside kVersionKeys.
  auto at = [](const sysinfo::VersionMap& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? sysinfo::Version{"0", false} : it->second;
  };

  // The rule components: item, key, version key, title, required setting.
  struct Rule {
    const char* key;
    const char* vkey;
    const char* title;
    const char* required;
  };
  // Returns nothing for an item that is no rule component, which is how the loop below comes to
  // skip an unknown name.
  auto rule = [](const std::string& item) -> std::optional<Rule> {
    if (item == "ossec" || item == "hids") {
      return Rule{"ossec", "OSSEC", "Kestavon HIDS Rules", "OSSEC_ENABLED"};
    }
    if (item == "clamav") return Rule{"clamav", "CLAMAV", "Kestavon ClamAV Rules", "CLAMAV_ENABLED"};
    if (item == "geomap") return Rule{"geomap", "GEOMAP", "Kestavon Geomap Rules", ""};
    if (item == "vulnerability-feed") {
      return Rule{"vulnerability-feed", "VULNERABILITY_FEED", "Vulnerability Feed",
                  "QUV_VULNERABILITY_SCANNER"};
    }
    return std::nullopt;
  };

  std::vector<Component> out;
  // Duplicates are kept: "modsec" and "waf" together give two records.
  for (const auto& item : list) {
    auto versions = [&](const char* key) { return std::pair{at(local, key), at(remote, key)}; };
    if (item == "zib") {
      auto [l, r] = versions("ZIB");
      out.push_back(componentZib(context, l.IsCurrent, l.Version, r.Version));
    } else if (item == "quv") {
      auto [l, r] = versions("QUV");
      out.push_back(componentQuv(context, l.IsCurrent, l.Version, r.Version, settings));
    } else if (item == "quv-web") {
      auto [l, r] = versions("QUVWEB");
      out.push_back(newComponent(context, "quv-web", "QUVWEB", "QUV Web", "rpm", l.IsCurrent,
                                 l.Version, r.Version, {"quv-web"}, "", "", false));
    } else if (item == "modsec" || item == "waf") {
      auto [l, r] = versions("MODSEC");
      out.push_back(componentModsec(context, l.IsCurrent, l.Version, r.Version));
    } else if (item == "vulnerability-scanner") {
      auto [l, r] = versions("QUV_VULNSCANNER");
      out.push_back(newComponent(context, "vulnerability-scanner", "QUV_VULNSCANNER",
                                 "Vulnerability Scanner", "rpm", l.IsCurrent, l.Version, r.Version,
                                 {"vuls", "quv-vulnscanner"}, "", "QUV_VULNERABILITY_SCANNER",
                                 false));
    } else if (auto r_ = rule(item)) {
      auto [l, r] = versions(r_->vkey);
      out.push_back(newComponent(context, r_->key, r_->vkey, r_->title, "rule", l.IsCurrent,
                                 l.Version, r.Version, {}, "", r_->required, false));
    }
  }
  return out;
}

}  // namespace zib
