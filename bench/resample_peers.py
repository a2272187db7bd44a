#!/usr/bin/python3
"""Times Lumora's reductions of a 4000 x 3000 24-bit picture against libvips and Pillow on the same
decoded pixels, in one run, and prints the ratios (peer time / our time: above 1 means we are faster).

Usage: bench/resample_peers.py BUILD_DIR [--repetitions N]

The picture is written once as a PPM file; our benchmark driver (BUILD_DIR/bench/resample_bench)
reads it through LUMORA_RESAMPLE_PPM, libvips gets its pixels through vips_image_new_from_memory
(libvips called in-process, as `vips resize` does, so start-up and file reading are not timed) and
Pillow through Image.frombytes. One thread: CPU time (stable on a busy machine). Two threads:
elapsed time (what parallel bands buy), libvips with concurrency 2 and ours with two bands; Pillow
has no threads. Each figure is the median of the repetitions.
"""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

WIDTH, HEIGHT = 4000, 3000
TARGETS = {"Thumbnail180": (180, 135), "Half": (2000, 1500)}
# Our filter -> (libvips kernel, Pillow filter) that does the same job.
FILTERS = {
    "FastLinear": ("linear", Image.Resampling.BOX),
    "Bilinear": ("linear", Image.Resampling.BILINEAR),
    "Bicubic": ("cubic", Image.Resampling.BICUBIC),
    "Lanczos3": ("lanczos3", Image.Resampling.LANCZOS),
}
VIPS_KERNELS = {"nearest": 0, "linear": 1, "cubic": 2, "mitchell": 3, "lanczos2": 4, "lanczos3": 5}


def make_picture(path):
    """Gradients with noise, deterministic enough for timing (content does not change the cost)."""
    red = Image.linear_gradient("L").resize((WIDTH, HEIGHT))
    green = Image.radial_gradient("L").resize((WIDTH, HEIGHT))
    blue = Image.effect_noise((WIDTH, HEIGHT), 64)
    picture = Image.merge("RGB", (red, green, blue))
    picture.save(path, format="PPM")
    return picture.tobytes()


def median_time(action, repetitions, clock):
    action()  # warm-up
    times = []
    for _ in range(repetitions):
        start = clock()
        action()
        times.append(clock() - start)
    return statistics.median(times) * 1000.0


class Vips:
    def __init__(self, pixels):
        self.lib = ctypes.CDLL("libvips.so.42")
        self.glib = ctypes.CDLL("libglib-2.0.so.0")
        self.gobject = ctypes.CDLL("libgobject-2.0.so.0")
        if self.lib.vips_init(b"resample_peers") != 0:
            raise RuntimeError("vips_init failed")
        self.lib.vips_cache_set_max(0)
        self.lib.vips_image_new_from_memory.restype = ctypes.c_void_p
        self.lib.vips_image_write_to_memory.restype = ctypes.c_void_p
        self.buffer = ctypes.create_string_buffer(pixels, len(pixels))
        self.image = self.lib.vips_image_new_from_memory(self.buffer, ctypes.c_size_t(len(pixels)), WIDTH, HEIGHT, 3, 0)
        if not self.image:
            raise RuntimeError("vips_image_new_from_memory failed")

    def resize(self, scale, kernel):
        out = ctypes.c_void_p()
        if self.lib.vips_resize(ctypes.c_void_p(self.image), ctypes.byref(out), ctypes.c_double(scale),
                                b"kernel", ctypes.c_int(VIPS_KERNELS[kernel]), None) != 0:
            raise RuntimeError("vips_resize failed")
        size = ctypes.c_size_t()
        memory = self.lib.vips_image_write_to_memory(out, ctypes.byref(size))  # runs the pipeline
        width, height = self.lib.vips_image_get_width(out), self.lib.vips_image_get_height(out)
        self.glib.g_free(ctypes.c_void_p(memory))
        self.gobject.g_object_unref(out)
        return width, height

    def concurrency(self, threads):
        self.lib.vips_concurrency_set(threads)


def run_ours(build_dir, ppm, repetitions):
    driver = os.path.join(build_dir, "bench", "resample_bench")
    env = dict(os.environ, LUMORA_RESAMPLE_PPM=ppm)
    output = subprocess.run([driver, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                             "--benchmark_report_aggregates_only=true"],
                            env=env, check=True, capture_output=True, text=True).stdout
    results = {}
    for bench in json.loads(output)["benchmarks"]:
        if bench.get("aggregate_name") != "median":
            continue
        # BM_Reduce/<filter>/<target>/threads:<n>/real_time_median
        _, name, target, threads = bench["run_name"].split("/")[:4]
        results[(name, target, int(threads.split(":")[1]))] = (bench["cpu_time"], bench["real_time"])
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        ppm = os.path.join(folder, "picture.ppm")
        pixels = make_picture(ppm)
        ours = run_ours(args.build_dir, ppm, args.repetitions)
        vips = Vips(pixels)
        pillow_source = Image.frombytes("RGB", (WIDTH, HEIGHT), pixels)

        load = os.getloadavg()[0]
        print(f"4000 x 3000 RGB, medians of {args.repetitions}; load average {load:.1f} on {os.cpu_count()} CPUs")
        print("ratio = peer / Lumora (above 1: Lumora faster)")
        print(f"{'case':<24}{'1 thread (CPU ms)':^42}{'2 threads (elapsed ms)':^30}")
        print(f"{'':<24}{'ours':>8}{'vips':>8}{'ratio':>7}{'Pillow':>9}{'ratio':>7}   "
              f"{'ours':>8}{'vips':>8}{'ratio':>7}")
        for name, (kernel, pillow_filter) in FILTERS.items():
            for target, (width, height) in TARGETS.items():
                scale = width / WIDTH
                vips.concurrency(1)
                if vips.resize(scale, kernel) != (width, height):
                    sys.exit(f"libvips made another size for {target}")
                vips_one = median_time(lambda: vips.resize(scale, kernel), args.repetitions, time.process_time)
                pillow = median_time(lambda: pillow_source.resize((width, height), pillow_filter),
                                     args.repetitions, time.process_time)
                vips.concurrency(2)
                vips_two = median_time(lambda: vips.resize(scale, kernel), args.repetitions, time.perf_counter)
                ours_one = ours[(name, target, 1)][0]
                ours_two = ours[(name, target, 2)][1]
                print(f"{name + ' ' + target:<24}{ours_one:8.1f}{vips_one:8.1f}{vips_one / ours_one:7.2f}"
                      f"{pillow:9.1f}{pillow / ours_one:7.2f}   {ours_two:8.1f}{vips_two:8.1f}{vips_two / ours_two:7.2f}")


if __name__ == "__main__":
    main()
