/*
 * Compares sections and lists held in two documents. File-local templates match list entries
 * either as sets, ignoring order, or position by position, and take the entry test as a predicate.
 * The public comparers check plain members first and pass their lists to those templates; the
 * detector comparer goes on through its providers to their OS entries. Nothing is modified or kept
 * between calls, but the order of the two arguments matters in some of them.
 */
#include "hids/c_ossec_typedef_compare.h"

#include <algorithm>

namespace c_ossec_typedef {

namespace {

// Every entry of `from` has an entry of `in` that `same` holds for (entry of from, entry of in).
template <class A, class B, class Same>
bool AllFound(const std::vector<A>& from, const std::vector<B>& in, Same same) {
  // Each entry of `from` may match the same entry of `in`, so repeats are not counted: {x, x} is
  // found in {x}. An empty `from` is found in anything, even an empty list.
  return std::all_of(from.begin(), from.end(), [&](const A& x) {
    return std::any_of(in.begin(), in.end(), [&](const B& y) { return same(x, y); });
  });
}

template <class E>
bool AllFound(const std::vector<E>& from, const std::vector<E>& in) {
  return AllFound(from, in, [](const E& x, const E& y) { return x == y; });
}

// Same length and every entry of each found in the other.
template <class E, class Same>
bool SameSet(const std::vector<E>& a, const std::vector<E>& b, Same same) {
  // Equal length does not make this a multiset comparison: {x, x, y} and {x, y, y} pass, since
  // each value occurs on both sides. The second walk hands `same` the entry of b first, which
  // matters for a predicate that is not symmetric.
  return a.size() == b.size() && AllFound(a, b, same) && AllFound(b, a, same);
}

template <class E>
bool SameSet(const std::vector<E>& a, const std::vector<E>& b) {
  return SameSet(a, b, [](const E& x, const E& y) { return x == y; });
}

// Makes IsEqual for active responses depend on argument order. With a holding {""} and b holding
// {}, the sizes 1 and 0 differ and the last line accepts the pair; with the two swapped, a's size
// is 0 and the result is false.
bool SameRulesID(const TConfigActiveResponse& a, const TConfigActiveResponse& b) {
  if (a.RulesID.size() == b.RulesID.size()) return SameSet(a.RulesID, b.RulesID);
  return a.RulesID.size() == 1 && a.RulesID[0].empty() && b.RulesID.empty();
}

bool SameCommand(const TConfigCommand& a, const TConfigCommand& b) {
  return a.Name == b.Name && a.Executable == b.Executable && a.Expect == b.Expect &&
         a.TimeoutAllowed == b.TimeoutAllowed;
}

bool SameDirectory(const TConfigSyscheckDirectories& a, const TConfigSyscheckDirectories& b) {
  // WhoData, DiffSizeLimit, CheckSHA256Sum, CheckAttrs, CheckMtime, CheckInode, Tags,
  // RecursionLevel and FollowSymlink are not compared.
  return a.Value == b.Value && a.Realtime == b.Realtime && a.CheckAll == b.CheckAll &&
         a.ReportChanges == b.ReportChanges && a.CheckSum == b.CheckSum &&
         a.CheckSHA1Sum == b.CheckSHA1Sum && a.CheckMd5Sum == b.CheckMd5Sum &&
         a.CheckSize == b.CheckSize && a.CheckOwner == b.CheckOwner &&
         a.CheckGroup == b.CheckGroup && a.CheckPerm == b.CheckPerm && a.Restrict == b.Restrict;
}

// Shared by the two ignore lists of syscheck, whose entry types differ but both carry Value and
// Type.
template <class E>
bool SameValueType(const E& a, const E& b) {
  return a.Value == b.Value && a.Type == b.Type;
}

bool SameRegistry(const TConfigSyscheckWindowsRegistry& a,
                  const TConfigSyscheckWindowsRegistry& b) {
  return a.Value == b.Value && a.Arch == b.Arch;
}

bool SameOS(const TConfigProviderOS& a, const TConfigProviderOS& b) {
  return a.Value == b.Value && a.Path == b.Path;
}

bool SameTelemetryEntry(const TConfigRuntimeTelemetryIgnore& a,
                        const TConfigRuntimeTelemetryIgnore& b) {
  return a.Field == b.Field && a.Type == b.Type && a.Value == b.Value;
}

template <class E, class Same>
bool InOrder(const std::vector<E>& a, const std::vector<E>& b, Same same) {
  // The size test has to come first: this form of std::equal takes no end for the second range and
  // would read past b if b were shorter.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

}  // namespace

bool IsEqual(const TConfigActiveResponse& a, const TConfigActiveResponse& b) {
  return a.Command == b.Command && a.Location == b.Location && a.Timeout == b.Timeout &&
         a.RepeatedOffenders == b.RepeatedOffenders && a.Disabled == b.Disabled &&
         a.AgentID == b.AgentID && a.Level == b.Level && SameRulesID(a, b) &&
         SameSet(a.RulesGroup, b.RulesGroup);
}

bool IsSameCommandAndRules(const TConfigActiveResponse& a, const TConfigActiveResponse& b) {
  // Stricter on rules than IsEqual: a list with one empty entry does not match an empty list here,
  // because SameSet requires equal lengths.
  return a.Command == b.Command && SameSet(a.RulesID, b.RulesID);
}

bool IsEqualCommand(const TConfig& a, const TConfig& b) {
  // Both walks are needed, as one alone would miss a command that exists only in the other
  // document. Lengths are not compared, so a command listed twice equals the same command listed
  // once.
  return AllFound(a.Command, b.Command, SameCommand) && AllFound(b.Command, a.Command, SameCommand);
}

bool IsEqualActiveResponse(const TConfig& a, const TConfig& b) {
  // IsEqual is overloaded, so its bare name could not be deduced as a template argument; the
  // lambda picks the overload for active responses.
  auto same = [](const TConfigActiveResponse& x, const TConfigActiveResponse& y) {
    return IsEqual(x, y);
  };
  // The second walk swaps the arguments of the asymmetric IsEqual. If a's sole entry has RulesID
  // {""} and b's sole entry has none, the first walk succeeds, the second fails, and the documents
  // count as different.
  return AllFound(a.ActiveResponse, b.ActiveResponse, same) &&
         AllFound(b.ActiveResponse, a.ActiveResponse, same);
}

bool IsEqual(const TConfigRemote& a, const TConfigRemote& b) {
  // Swapping a and b can change the result: allowed {x} against {x, y} is equal, {x, y} against
  // {x} is not. An empty list in a matches whatever b holds.
  return a.Connection == b.Connection && a.Port == b.Port && a.Protocol == b.Protocol &&
         a.LocalIP == b.LocalIP && a.IPV6Address == b.IPV6Address &&
         AllFound(a.AllowedIPs, b.AllowedIPs) && AllFound(a.DenyIPs, b.DenyIPs);
}

bool IsEqual(const TConfigSyscheck& a, const TConfigSyscheck& b) {
  // Not compared: ScanOnStart, AllowRemotePrefilterCmd, Database, MaxEPS, MaxFilesPerSecond,
  // ProcessPriority, SkipDev, SkipProc, SkipSys, FileLimit, RegistryLimit, Synchronization,
  // Diff, Whodata, WindowsAuditInterval.
  if (a.Disabled != b.Disabled || a.AutoIgnore != b.AutoIgnore ||
      a.AlertNewFiles != b.AlertNewFiles || a.Frequency != b.Frequency ||
      a.ScanTime != b.ScanTime || a.ScanDay != b.ScanDay || a.PrefilterCmd != b.PrefilterCmd ||
      a.SkipNfs != b.SkipNfs)
    return false;
  // Naming the instantiation gives SameSet a concrete function to deduce its predicate type from;
  // the bare template name would not compile.
  auto ignore = SameValueType<TConfigSyscheckIgnore>;
  auto registry_ignore = SameValueType<TConfigSyscheckRegistryIgnore>;
  // These four lists may be reordered without counting as a change, while the telemetry lists
  // compared last may not.
  return SameSet(a.Directories, b.Directories, SameDirectory) &&
         SameSet(a.Ignore, b.Ignore, ignore) &&
         SameSet(a.WindowsRegistry, b.WindowsRegistry, SameRegistry) &&
         SameSet(a.RegistryIgnore, b.RegistryIgnore, registry_ignore) &&
         runtimeTelemetryEqual(a.RuntimeTelemetry, b.RuntimeTelemetry);
}

bool runtimeTelemetryEqual(const std::optional<TConfigSyscheckRuntimeTelemetry>& a,
                           const std::optional<TConfigSyscheckRuntimeTelemetry>& b) {
  if (!a && !b) return true;
  // Reached with at most one side present, so past this line both optionals can be dereferenced.
  if (!a || !b) return false;
  const auto& x = *a;
  const auto& y = *b;
  if (x.Exec != y.Exec || x.ContainersOnly != y.ContainersOnly || x.MaxEps != y.MaxEps ||
      x.Profile != y.Profile || x.ProcessNetwork != y.ProcessNetwork ||
      x.ProcessExit != y.ProcessExit || x.HashExec != y.HashExec || x.HashMd5 != y.HashMd5 ||
      x.Pipeline != y.Pipeline || x.SuppressAgent != y.SuppressAgent ||
      x.StartupQuietSec != y.StartupQuietSec || x.Mode != y.Mode)
    return false;
  auto rule = [](const TConfigRuntimeTelemetryCompoundRule& r,
                 const TConfigRuntimeTelemetryCompoundRule& s) { return r == s; };
  // Position counts here: {x, y} against {y, x} is a difference, as is any difference in length.
  return InOrder(x.Ignores, y.Ignores, SameTelemetryEntry) &&
         InOrder(x.IgnoreRegexes, y.IgnoreRegexes, SameTelemetryEntry) &&
         InOrder(x.Capture, y.Capture, SameTelemetryEntry) &&
         InOrder(x.CaptureRegexes, y.CaptureRegexes, SameTelemetryEntry) &&
         InOrder(x.CompoundRules, y.CompoundRules, rule);
}

bool IsEqual(const TConfigVulnerabilityDetector* a, bool ignore_enabled, bool ignore_interval,
             const TConfigVulnerabilityDetector& b) {
  // A missing section never equals the built one; this must precede the first use of the pointer.
  if (!a) return false;
  if (a->Enabled != b.Enabled || a->Interval != b.Interval || a->IgnoreTime != b.IgnoreTime ||
      a->RunOnStart != b.RunOnStart)
    return false;
  // Carries the two flags into each provider comparison. They affect the providers only; the
  // section's own Enabled and Interval are compared whatever the flags say.
  auto same = [&](const TConfigProvider& p, const TConfigProvider& q) {
    return IsEqual(p, ignore_enabled, ignore_interval, q);
  };
  return AllFound(a->Provider, b.Provider, same) && AllFound(b.Provider, a->Provider, same);
}

bool IsEqual(const TConfigProvider& p, bool ignore_enabled, bool ignore_interval,
             const TConfigProvider& q) {
  if (p.Name != q.Name || p.Path != q.Path || p.UpdateFromYear != q.UpdateFromYear) return false;
  // With ignore_enabled set, two providers that differ only in Enabled still match; the next line
  // does the same for UpdateInterval.
  if (!ignore_enabled && p.Enabled != q.Enabled) return false;
  if (!ignore_interval && p.UpdateInterval != q.UpdateInterval) return false;
  return AllFound(p.OS, q.OS, SameOS) && AllFound(q.OS, p.OS, SameOS);
}

}  // namespace c_ossec_typedef
