// uPlot charts for the overview. The library is passed in (the page loads it
// from /portal/vendor/), so this module is only about look and sizes.
import { levelLabel } from "./format.js";

const COLORS = { Blocked: "#a371f7", Critical: "#f25555", High: "#f0883e", Medium: "#d9b32b", Low: "#3fb950", sent: "#4c8dff", blocked: "#f25555" };
const AXIS = { stroke: "#8b949e", grid: { stroke: "#2a3140", width: 1 }, ticks: { stroke: "#2a3140" } };

/**
 * createChart(uPlot, container, { labels, columns, raw, width, height, bars })
 * draws one series per label over the days in columns[0] and returns the uPlot
 * instance; `raw` holds the unstacked counts for the legend, which shows each
 * series' total for the whole period until a day is pointed at.
 */
export function createChart(uPlot, container, { labels, columns, raw = columns, width = 560, height = 240, bars = false }) {
  const paths = bars && uPlot.paths?.bars ? uPlot.paths.bars({ size: [0.8, 12] }) : undefined;
  const options = {
    width,
    height,
    // Half a day either side, so the first and last bars are whole.
    scales: { x: { time: true, range: (_u, min, max) => [min - 43200, max + 43200] }, y: { range: (_u, _min, max) => [0, Math.max(1, max)] } },
    axes: [{ ...AXIS }, { ...AXIS, size: 40 }],
    legend: { live: true },
    series: [
      { label: "Day", value: (_u, v) => (v == null ? "" : new Date(v * 1000).toISOString().slice(0, 10)) },
      ...labels.map((label, i) => ({
        label: levelLabel(label),
        // Each day's own count, also when the drawing is stacked.
        value: (_u, _v, _s, idx) => String(idx == null ? seriesTotal(raw[i + 1]) : (raw[i + 1]?.[idx] ?? 0)),
        stroke: COLORS[label] ?? "#e6edf3",
        fill: bars ? `${COLORS[label] ?? "#e6edf3"}cc` : `${COLORS[label] ?? "#e6edf3"}22`,
        width: bars ? 0 : 2,
        paths,
        points: { show: false },
      })),
    ],
  };
  return new uPlot(options, columns, container);
}

/** The sum of one series' counts. */
export function seriesTotal(counts) {
  return (Array.isArray(counts) ? counts : []).reduce((a, b) => a + (Number.isFinite(b) ? b : 0), 0);
}

/**
 * Stacks columns for a stacked bar chart: each series includes the ones
 * after it, so drawing them in order shows every level's share.
 */
export function stackColumns(columns) {
  const out = columns.map((c) => c.slice());
  for (let s = out.length - 2; s >= 1; s--) out[s] = out[s].map((v, i) => v + out[s + 1][i]);
  return out;
}
