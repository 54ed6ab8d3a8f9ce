// Timings for the benchmarks, read from outside the page's code: the page's performance
// timeline (a PerformanceObserver sees every entry; getEntriesByName the latest). Each name
// keeps only its latest entry in the timeline, so a long session holds nothing more.

/** A span from `start` (a performance.now() reading) to now or `end`. */
export function measure(name, start, end = performance.now()) {
  performance.clearMeasures(name);
  performance.measure(name, { start, end });
}

/** A moment, counted by whoever observes it. */
export function mark(name) {
  performance.clearMarks(name);
  performance.mark(name);
}
