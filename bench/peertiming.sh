# Helpers of the bench/*_vs_*.sh scripts, which source this file (POSIX sh). They use the scripts'
# variables work (a scratch folder) and runs (how many runs a mean takes).

# Google Benchmark CSV on stdin to one line "NAME WALL CPU" per median row, NAME without the
# "_median" suffix and without any "/argument".
gbench_medians() {
  awk -F, '/_median"/ { name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); sub(/\/.*/, "", name); print name, $3, $4 }'
}

# time_once TIMES CMD: appends "wall user system" of one run of the shell command CMD to TIMES.
time_once() {
  /usr/bin/time -a -o "$1" -f "%e %U %S" sh -c "$2" >/dev/null 2>&1
}

# mean_of TIMES: "wall cpu", the mean wall and CPU (user + system) milliseconds of the runs in TIMES.
mean_of() {
  awk '{ wall += $1; cpu += $2 + $3 } END { printf "%d %d", wall * 1000 / NR, cpu * 1000 / NR }' "$1"
}

# mean_ms CMD: "wall cpu" of runs runs of the shell command CMD, one after another.
mean_ms() {
  : >"$work/times"
  i=0
  while [ "$i" -lt "$runs" ]; do
    time_once "$work/times" "$1"
    i=$((i + 1))
  done
  mean_of "$work/times"
}
