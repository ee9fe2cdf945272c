/** The number a risk-limit field stores when it loses focus: a finite number ≥ 0, else none (revert). */
export function commitRiskText(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const v = Number(text);
  return Number.isFinite(v) && v >= 0 ? v : undefined;
}
