// The name a script declares through `indicator` renames its entry once: the first name a
// given source declares. Later runs of that source (which may declare a different name each
// time, say a random one) and a name the user types meanwhile are left alone; an edited
// source may rename once more.
export class DeclaredNames {
  /** Entry id to the source text that has had its rename. */
  private renamed = new Map<string, string>();

  /** The name to give the entry now, or null. */
  renameTo(entry: { id: string; name: string; source: string }, declared: string | undefined): string | null {
    if (!declared || this.renamed.get(entry.id) === entry.source) return null;
    this.renamed.set(entry.id, entry.source);
    return declared === entry.name ? null : declared;
  }
}

/** Says something once per entry and source (a refused script is named in the log once, not every batch). */
export class OncePerSource {
  private said = new Map<string, string>();

  first(id: string, source: string): boolean {
    if (this.said.get(id) === source) return false;
    this.said.set(id, source);
    return true;
  }
}
