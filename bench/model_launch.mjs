// What the book model does of a launch into the Inbox, between the library's answer and its
// first drawing, timed in JavaScriptCore in a fresh engine (bench/model-launch.sh runs one per
// run): the Inbox check (which makes the index) and the Inbox's rows sorted by the date added,
// as the window's start does them, with none of the code compiled before. MODEL names a copy
// of ui/src/rules (set by model-launch.sh); LIST the answer's JSON file.
import { anyInbox, viewRows } from 'MODEL/model.js';

let text = readFile(globalThis.LIST);
const books = JSON.parse(text).ok;
text = null;
const st = { books, jobs: [], view: 'inbox', query: '', cfg: { librarySort: 'added-desc', libraryLayout: 'list' } };
const t0 = now();
const any = anyInbox(st);
const t1 = now();
const { rows } = viewRows(st);
const t2 = now();
print(JSON.stringify({ inbox_check_ms: +(t1 - t0).toFixed(2), rows_ms: +(t2 - t1).toFixed(2), any, rows: rows.length }));
