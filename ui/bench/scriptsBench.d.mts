/** A page expression answering the figures as JSON text. */
export function scriptsBenchSource(): string;
