// A set of the keys seen last, at most `most` of them: adding a key again makes it the newest,
// and the oldest one goes when another would pass the bound. For what the page notes per
// picture or per book while the user scrolls through a library of any size.

export class RecentSet {
  constructor(most) {
    this.most = Math.max(1, most | 0);
    this.keys = new Set();
  }

  has(key) {
    return this.keys.has(key);
  }

  add(key) {
    this.keys.delete(key);
    this.keys.add(key);
    if (this.keys.size > this.most) this.keys.delete(this.keys.values().next().value);
    return this;
  }

  get size() {
    return this.keys.size;
  }
}
