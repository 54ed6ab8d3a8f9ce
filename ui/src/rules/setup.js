// The set-up run's steps as its output lines reach them, and the kept log.

export const SETUP_STEPS = [
  { key: 'python', label: 'Portable Python', match: (l) => l.includes('Downloading portable Python') || l.includes('Python ready') },
  { key: 'mit', label: 'Translator', match: (l) => l.includes('manga-image-translator') },
  { key: 'pkgs', label: 'Translator packages (the long step)', match: (l) => l.includes('requirements-translator') || /pip install: .*lock/.test(l) },
  { key: 'dl', label: 'Downloader', match: (l) => l.includes('venv-downloader') || l.includes('doujinshi-dl') },
];
export const LOG_MAX = 4000;

/** The step a line reaches, never going back. */
export function stepAfter(step, line) {
  let s = step;
  SETUP_STEPS.forEach((st, i) => {
    if (i > s && st.match(line)) s = i;
  });
  return s;
}

/** Adds a line to a log kept to its last `max` lines. */
export function appendLog(log, line, max = LOG_MAX) {
  log.push(line);
  if (log.length > max) log.splice(0, log.length - max);
}
