// A book of the open workspace: its path and its cover's URL.

import { S } from '../../state.js';
import { nameOf } from '../../rules/book-name.js';
import { bookPath as pathIn, thumbUrlIn, fileVersion } from '../../rules/paths.js';

export const bookPath = (name, translated) => pathIn(S.cfg.workspacePath, name, translated);
export const pathOf = (b) => bookPath(nameOf(b), b.out);
export const coverUrl = (b) => thumbUrlIn(S.cfg.workspacePath, nameOf(b), b.out, fileVersion(b));
