// The Rithmic order commands the tracker, the adapter and the cards call.

import { invoke } from '../../bridge/bridge';

/** Answers the ask's number, which every listing answering it carries (none from an older backend). */
export const rithmicOrdersStart = () => invoke<number | null>('rithmic_orders_start');

/** Has the PnL plant send its positions afresh. */
export const rithmicPositionsAsk = () => invoke<null>('rithmic_positions_ask');

/** A failure counts as not connected. */
export async function rithmicConnected(): Promise<boolean> {
  try {
    return (await invoke<boolean>('rithmic_connected')) === true;
  } catch {
    return false;
  }
}
