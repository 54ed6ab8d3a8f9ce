// The job list's rules that need no page.

/** A job as the job list stores it: its last 200 log lines. */
export const storedJob = (j) => ({ ...j, log: (j.log || []).slice(-200) });

/** How many warnings a job's grouped issues hold. */
export const issueCount = (j) => Object.values((j && j.issues) || {}).reduce((n, i) => n + (i.count || 0), 0);
