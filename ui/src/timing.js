// Timings for the benchmarks, read from outside the page's code: the page's performance
// timeline (a PerformanceObserver sees every entry; getEntriesByName the latest). Each name
// keeps only its latest entry in the timeline, so a long session holds nothing more.

/** A span from `start` (a performance.now() reading) to now or `end`; `detail` (a plain
 * object) says what the span did, for whoever observes it. */
export function measure(name, start, end = performance.now(), detail = null) {
  performance.clearMeasures(name);
  performance.measure(name, detail ? { start, end, detail } : { start, end });
}

/** A moment, counted by whoever observes it; `detail` as for measure(). */
export function mark(name, detail = null) {
  performance.clearMarks(name);
  performance.mark(name, detail ? { detail } : undefined);
}
