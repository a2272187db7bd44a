# Helpers of the bench/*_vs_*.sh scripts, which source this file (POSIX sh). They use the scripts'
# variables work (a scratch folder) and runs (how many runs a mean takes).

# Google Benchmark CSV on stdin to one line "NAME WALL CPU" per median row, NAME without the
# "_median" suffix and without any "/argument".
gbench_medians() {
  awk -F, '/_median"/ { name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); sub(/\/.*/, "", name); print name, $3, $4 }'
}

# time_once TIMES CMD: appends "wall user system" (seconds) of one run of the shell command CMD to
# TIMES. Measured to the microsecond from the child's resource usage: GNU time prints hundredths,
# too coarse for runs of a few tens of milliseconds. The usage before the run is subtracted: a
# python3 launcher (a version manager's shim) may have run children of its own.
time_once() {
  python3 -c '
import resource, subprocess, sys, time
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.perf_counter()
subprocess.run(["sh", "-c", sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.6f %.6f %.6f" % (wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime))' "$2" >>"$1"
}

# mean_of TIMES: "wall cpu", the mean wall and CPU (user + system) milliseconds of the runs in TIMES.
mean_of() {
  awk '{ wall += $1; cpu += $2 + $3 } END { printf "%.1f %.1f", wall * 1000 / NR, cpu * 1000 / NR }' "$1"
}

# median_of TIMES: "wall cpu", the median wall and CPU milliseconds of the runs in TIMES (each taken
# on its own), for runs that a stall of the machine (fresh memory taken back from the host, a
# neighbour's burst) can make several times slower once in a while.
median_of() {
  for column in wall cpu; do
    awk -v column="$column" '{ print (column == "wall" ? $1 : $2 + $3) * 1000 }' "$1" | sort -g |
      awk '{ v[NR] = $1 } END { printf "%.1f ", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  done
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

# photo_and_scan PHOTO SCAN: the TIFF benchmarks' pictures. PHOTO: a 4000 x 3000 photo-like
# picture (the corpus photo enlarged with sensor-like noise, or a generated one without the
# corpus); SCAN: a 1-bit 5100 x 6600 page (a 600 dpi letter scan: a corpus fax page enlarged, or
# generated text). Uses the scripts' source_photo and source_scan.
photo_and_scan() {
  if [ -f "$source_photo" ]; then
    convert "$source_photo" -resize '4000x3000!' -attenuate 0.5 +noise Gaussian -depth 8 -type TrueColor "$1"
  else
    convert -seed 42 -size 4000x3000 plasma:fractal -blur 0x1 -depth 8 -type TrueColor "$1"
  fi
  if [ -f "$source_scan" ]; then
    convert "$source_scan" -filter point -resize '5100x6600!' -monochrome "$2"
  else
    convert -size 5100x6600 xc:white -fill black -pointsize 60 -annotate +300+600 "$(seq 1 40 | tr '\n' ' ')" \
      -monochrome "$2"
  fi
}
