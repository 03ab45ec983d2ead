// Display titles of the product's components, by component key.
#pragma once

#include <array>
#include <string_view>

namespace quv_constants {

struct ComponentTitle {
  std::string_view Key;
  std::string_view Title;
};

inline constexpr std::array<ComponentTitle, 4> kComponentTitles = {{
    {"ossec", "Host Intrusion Prevention"},
    {"modsec", "Web Application Firewall"},
    {"geomap", "Threat Intelligence Database"},
    {"clamav", "Malware/Rootkit rules"},
}};

}  // namespace quv_constants
