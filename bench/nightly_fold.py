#!/usr/bin/env python3
# The nightly fold's Python baseline: the same pass over the same alert log, by json.loads with
# the binder's type rules on the deciding fields and the web-firewall pattern. Prints one line per
# rule id in first-met order: rule id, count, source address.
import ipaddress, json, re, sys

WAF = re.compile(r'\[modsecurity\] \[client (.*)\] \[domain (.*)\] \[(\d{3})\] \[(.*)\]\s+\[file "(.*)"\] \[line "(\d+)"\] \[id "(\d{1,7})"\].*\[msg "(.*)"\] \[severity.*', re.ASCII)
MAX = 4194304

def reject(_):
    raise ValueError("constant")

def text(v):
    if v is None: return ""
    if isinstance(v, str): return v
    raise TypeError

def obj(v):
    if v is None: return {}
    if isinstance(v, dict): return v
    raise TypeError

def valid(a):
    try:
        ipaddress.ip_address(a)
        return a != "0.0.0.0"
    except ValueError:
        return False

fold = {}
with open(sys.argv[1], "rb") as f:
    for raw in f:
        if raw.endswith(b"\n"): raw = raw[:-1]
        if raw.endswith(b"\r"): raw = raw[:-1]
        if len(raw) > MAX: continue
        try:
            a = json.loads(raw.decode("utf-8", "replace"), parse_constant=reject)
            if not isinstance(a, dict): continue
            rule = obj(a.get("rule"))
            level = rule.get("level")
            if level is None: level = 0
            if not isinstance(level, int) or isinstance(level, bool): continue
            rid = text(rule.get("id"))
            full_log = text(a.get("full_log"))
            src = text(a.get("srcip"))
            data = obj(a.get("data"))
            dsrc = text(data.get("srcip"))
            win = text(obj(obj(data.get("win")).get("eventdata")).get("ipAddress"))
        except (ValueError, TypeError):
            continue
        if level <= 5: continue
        m = WAF.fullmatch(full_log)
        key = m.group(7) if m else rid
        if key in fold:
            fold[key][0] += 1
            continue
        source = win if win and valid(win) else src or dsrc or "127.0.0.1"
        fold[key] = [1, source]
for key, (count, source) in fold.items():
    print(f"{key}\t{count}\t{source}")
