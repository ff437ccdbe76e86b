// Which of several candidates a step means by a text: the first whose trimmed text is the text,
// else the first that contains it. Pure, so that the rule is tested apart from the page.

export function pickByText<T>(candidates: readonly T[], wanted: string, textOf: (c: T) => string): T | null {
  const texts = candidates.map(textOf);
  const exact = texts.findIndex((t) => t.trim() === wanted);
  if (exact >= 0) return candidates[exact];
  const partial = texts.findIndex((t) => t.includes(wanted));
  return partial >= 0 ? candidates[partial] : null;
}
