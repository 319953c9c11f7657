#!/usr/bin/env bash
# tools/fuzz-run on two stand-ins of libFuzzer programs: one that runs to
# its end, one that stops on a crash and leaves its input. Every target has
# its line with its findings, and the run fails exactly when a target found
# something.
#   fuzz_run_test.sh TREE WORK-DIR
set -uo pipefail
tree="$1" work="$2"
rm -rf "$work" && mkdir -p "$work/bin"
fail() { echo "FAIL: $*"; exit 1; }

cat >"$work/bin/fuzz_machine" <<'PROGRAM'
#!/usr/bin/env bash
printf '#512\tpulse  cov: 90 ft: 180 corp: 4/1Kb lim: 4 exec/s: 256 rss: 40Mb\n'
printf '#2048\tDONE   cov: 100 ft: 200 corp: 5/2Kb lim: 4 exec/s: 1024 rss: 41Mb\n'
echo 'Done 2048 runs in 2 second(s)'
echo 'stat::number_of_executed_units: 2048'
PROGRAM
cat >"$work/bin/fuzz_qcf" <<'PROGRAM'
#!/usr/bin/env bash
printf '#10\tINITED cov: 50 ft: 60 corp: 3/100b exec/s: 0 rss: 30Mb\n'
echo '==1== ERROR: libFuzzer: deadly signal'
echo 'stat::number_of_executed_units: 11'
echo 'input' >crash-0123abcd
exit 1
PROGRAM
chmod +x "$work/bin/fuzz_machine" "$work/bin/fuzz_qcf"

out="$("$tree/tools/fuzz-run" "$work" 1 machine qcf)"
status=$?
echo "$out"
[ "$status" -ne 0 ] || fail "a run with a finding exits with status 0"
echo "$out" | grep -qE '^machine +runs 2048 +time 2 .*cov: 100 ft: 200 corp: 5/2Kb .*findings: none$' ||
  fail "the clean target's line is missing or wrong"
echo "$out" | grep -qE '^qcf +runs 11 .*findings: crash-0123abcd $' || fail "the crashing target's line is missing"

out="$("$tree/tools/fuzz-run" "$work" 1 machine)"
status=$?
echo "$out"
[ "$status" -eq 0 ] || fail "a run without findings exits with status $status"
echo "$out" | grep -q '^machine ' || fail "the clean target's line is missing"
echo PASS
