// Client sections of the HIDS configuration files, in the two layouts of the manager's versions
// (before 4.3 and from 4.3 on), and the agent's client buffer.
//
// TConfigClient is the client section as a document holds it: a read fills both layouts from the
// same element, `Is43` chooses the one that is written and patched.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/xml.h"
#include "core/xml_patch.h"

namespace c_ossec_typedef {

// "client"
struct TConfigClient42 {
  std::string ServerIp;
  std::string ServerHostname;
  std::string Port;
  std::vector<std::string> ConfigProfile;
  std::string NotifyTime;
  std::string TimeReconnect;
  bool operator==(const TConfigClient42&) const = default;
};

// "server"
struct TConfigClientServer {
  std::string Address;
  std::string Protocol;
  bool operator==(const TConfigClientServer&) const = default;
};

// "enrollment"
struct TConfigClientEnrollment {
  std::string ManagerAddress;
  std::string Port;
  std::string DelayAfterEnrollment;
  bool operator==(const TConfigClientEnrollment&) const = default;
};

// "client"
struct TConfigClient43 {
  std::optional<TConfigClientServer> Server;
  std::string ConfigProfile;
  std::string CryptoMethod;
  std::optional<TConfigClientEnrollment> Enrollment;
  bool operator==(const TConfigClient43&) const = default;
};

// "client_buffer"
struct TConfigClientBuffer {
  std::string Disabled;
  std::string Disable;
  std::string QueueSize;
  std::string Length;
  std::string EventsPerSecond;
  bool operator==(const TConfigClientBuffer&) const = default;
};

}  // namespace c_ossec_typedef

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigClient42> {
  static constexpr auto list = std::tuple{
      xml::Child("server-ip", &c_ossec_typedef::TConfigClient42::ServerIp, xml::OmitEmpty),
      xml::Child("server-hostname", &c_ossec_typedef::TConfigClient42::ServerHostname, xml::OmitEmpty),
      xml::Child("port", &c_ossec_typedef::TConfigClient42::Port, xml::OmitEmpty),
      xml::Child("config-profile", &c_ossec_typedef::TConfigClient42::ConfigProfile),
      xml::Child("notify_time", &c_ossec_typedef::TConfigClient42::NotifyTime, xml::OmitEmpty),
      xml::Child("time-reconnect", &c_ossec_typedef::TConfigClient42::TimeReconnect, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigClientServer> {
  static constexpr auto list = std::tuple{
      xml::Child("address", &c_ossec_typedef::TConfigClientServer::Address, xml::OmitEmpty),
      xml::Child("protocol", &c_ossec_typedef::TConfigClientServer::Protocol, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigClientEnrollment> {
  static constexpr auto list = std::tuple{
      xml::Child("manager_address", &c_ossec_typedef::TConfigClientEnrollment::ManagerAddress, xml::OmitEmpty),
      xml::Child("port", &c_ossec_typedef::TConfigClientEnrollment::Port, xml::OmitEmpty),
      xml::Child("delay_after_enrollment", &c_ossec_typedef::TConfigClientEnrollment::DelayAfterEnrollment, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigClient43> {
  static constexpr auto list = std::tuple{
      xml::Child("server", &c_ossec_typedef::TConfigClient43::Server),
      xml::Child("config-profile", &c_ossec_typedef::TConfigClient43::ConfigProfile, xml::OmitEmpty),
      xml::Child("crypto_method", &c_ossec_typedef::TConfigClient43::CryptoMethod, xml::OmitEmpty),
      xml::Child("enrollment", &c_ossec_typedef::TConfigClient43::Enrollment)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigClientBuffer> {
  static constexpr auto list = std::tuple{
      xml::Child("disabled", &c_ossec_typedef::TConfigClientBuffer::Disabled, xml::OmitEmpty),
      xml::Child("disable", &c_ossec_typedef::TConfigClientBuffer::Disable, xml::OmitEmpty),
      xml::Child("queue_size", &c_ossec_typedef::TConfigClientBuffer::QueueSize, xml::OmitEmpty),
      xml::Child("length", &c_ossec_typedef::TConfigClientBuffer::Length, xml::OmitEmpty),
      xml::Child("events_per_second", &c_ossec_typedef::TConfigClientBuffer::EventsPerSecond, xml::OmitEmpty)};
};

namespace c_ossec_typedef {

// The client section of a document. Nothing is written when the layout `Is43` chooses is absent.
struct TConfigClient {
  bool Is43 = false;  // not in the file: which layout is in force
  std::optional<TConfigClient42> Client42;
  std::optional<TConfigClient43> Client43;
  bool operator==(const TConfigClient&) const = default;
};

}  // namespace c_ossec_typedef

template <>
struct core::xml::Codec<c_ossec_typedef::TConfigClient> {
  static Status Read(const Node& element, c_ossec_typedef::TConfigClient& value);
  static Status Write(Writer& w, std::string_view name, const c_ossec_typedef::TConfigClient& value);
};

// The layout in force is patched against the client elements. When the 4.3 layout gains its server
// element, the older layout's server-ip and server-hostname elements go.
template <>
struct core::xml_patch::PatchForm<c_ossec_typedef::TConfigClient> {
  using T = c_ossec_typedef::TConfigClient;
  static Status Apply(Patch& p, const Occurrences& parents, const Element* place,
                      std::string_view name, std::string_view path, const T& old, const T& now);
  static Status Check(const Options& options, std::string_view path, const T& value);
};
