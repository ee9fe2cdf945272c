// The chart draws the frame's "Getting started" boxes for its footprint, heatmap and Absorb.
import { setChartTipRenderer } from '../chart/chartTips';
import { Tip } from './TipBox';

export function installChartTips(): void {
  setChartTipRenderer((name) => <Tip key={name} name={name} />);
}
