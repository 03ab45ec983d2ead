# The nightly fold's jq baseline: raw lines, fromjson?, the deciding fields' types, the pattern
# anchored at the very start and end; prints rule id, count and source per rule id in first-met
# order. Run as: jq -n -R -r -f nightly_fold.jq LOG
def txt: if . == null then "" elif type == "string" then . else error("type") end;
def obj: if . == null then {} elif type == "object" then . else error("type") end;
def addr: test("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$") or test("^[0-9a-fA-F:]+$");
reduce (inputs
        | rtrimstr("\r")
        | select(utf8bytelength <= 4194304)
        | (fromjson? // null)
        | select(type == "object")
        | (try (
            (.rule | obj) as $r
            | ($r.level // 0) as $l
            | if ($l | type) != "number" or ($l | floor) != $l then error("type") else . end
            | (.data | obj) as $d
            | {level: $l, id: ($r.id | txt), log: (.full_log | txt), src: (.srcip | txt),
               dsrc: ($d.srcip | txt), win: ((($d.win | obj).eventdata | obj).ipAddress | txt)}
          ) catch null)
        | select(. != null and .level > 5))
  as $a ({order: [], m: {}};
    ($a.log | capture("\\A\\[modsecurity\\] \\[client (.*)\\] \\[domain (.*)\\] \\[(\\d{3})\\] \\[(.*)\\]\\s+\\[file \"(.*)\"\\] \\[line \"(\\d+)\"\\] \\[id \"(?<id>\\d{1,7})\"\\].*\\[msg \"(.*)\"\\] \\[severity.*\\z")? // null) as $w
    | (if $w then $w.id else $a.id end) as $k
    | if .m[$k] then .m[$k].c += 1
      else .m[$k] = {c: 1, s: (if $a.win != "" and ($a.win | addr) then $a.win
                               elif $a.src != "" then $a.src elif $a.dsrc != "" then $a.dsrc
                               else "127.0.0.1" end)}
           | .order += [$k]
      end)
| . as $f | $f.order[] | "\(.)\t\($f.m[.].c)\t\($f.m[.].s)"
