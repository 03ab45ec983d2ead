// The comparers the section checks decide by: whether a section held in the document must be
// replaced by the one built from a template and the settings. "Equal" is byte-wise equality of
// texts; "found" for a list entry means an equal entry exists in the other list. Some comparers
// look one way only and some members are not compared at all: the checks rely on exactly that.
#pragma once

#include <optional>

#include "hids/c_ossec_typedef_config.h"

namespace c_ossec_typedef {

// Command, Location, Timeout, RepeatedOffenders, Disabled, AgentID and Level equal; RulesID of the
// same length with every entry of each found in the other, or a holding one empty entry where b
// holds none (not the reverse); RulesGroup of the same length with every entry of each found in
// the other. MatchKey is not compared.
bool IsEqual(const TConfigActiveResponse& a, const TConfigActiveResponse& b);
// Command equal and RulesID of the same length with every entry of each found in the other.
bool IsSameCommandAndRules(const TConfigActiveResponse& a, const TConfigActiveResponse& b);
// Every command of each document has an equal one (Name, Executable, Expect, TimeoutAllowed) in
// the other.
bool IsEqualCommand(const TConfig& a, const TConfig& b);
// Every active response of each document has an entry of the other that it IsEqual to (the
// entry of the document being walked as the receiver).
bool IsEqualActiveResponse(const TConfig& a, const TConfig& b);
// Connection, Port, Protocol, LocalIP and IPV6Address equal; every AllowedIPs and DenyIPs entry
// of a found in b's (one way; lengths are not compared).
bool IsEqual(const TConfigRemote& a, const TConfigRemote& b);
// The compared members and lists of the section (see the .cpp), then runtimeTelemetryEqual.
bool IsEqual(const TConfigSyscheck& a, const TConfigSyscheck& b);
// Both absent: true; one absent: false; else the twelve texts equal and the five lists equal
// entry by entry in order.
bool runtimeTelemetryEqual(const std::optional<TConfigSyscheckRuntimeTelemetry>& a,
                           const std::optional<TConfigSyscheckRuntimeTelemetry>& b);
// a present; Enabled, Interval, IgnoreTime, RunOnStart equal; every provider of each has an
// equal one in the other (by the provider comparer with the two flags).
bool IsEqual(const TConfigVulnerabilityDetector* a, bool ignore_enabled, bool ignore_interval,
             const TConfigVulnerabilityDetector& b);
// Name, Path and UpdateFromYear equal; Enabled unless ignore_enabled; UpdateInterval unless
// ignore_interval; every OS entry of each found in the other by Value and Path (Allow is not
// compared; lengths are not compared).
bool IsEqual(const TConfigProvider& p, bool ignore_enabled, bool ignore_interval,
             const TConfigProvider& q);

}  // namespace c_ossec_typedef
