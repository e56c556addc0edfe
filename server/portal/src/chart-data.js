// Turning the overview's per-day rows into chart columns. Pure, for tests.
import { ALERT_LEVELS } from "./format.js";

const count = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

/** "2026-12-01" → seconds since the epoch at 00:00 UTC (NaN for garbage). */
export function daySeconds(day) {
  return /^\d{4}-\d{2}-\d{2}$/.test(String(day)) ? Date.parse(`${day}T00:00:00Z`) / 1000 : NaN;
}

/** [days, Blocked[], Critical[], High[], Medium[], Low[]] from alertsPerDay, days with a bad date left out. */
export function alertColumns(alertsPerDay) {
  const rows = (Array.isArray(alertsPerDay) ? alertsPerDay : []).filter((r) => Number.isFinite(daySeconds(r?.day)));
  return [rows.map((r) => daySeconds(r.day)), ...ALERT_LEVELS.map((level) => rows.map((r) => count(r[level])))];
}

/** [days, sent[], blocked[]] from promptsPerDay. */
export function promptColumns(promptsPerDay) {
  const rows = (Array.isArray(promptsPerDay) ? promptsPerDay : []).filter((r) => Number.isFinite(daySeconds(r?.day)));
  return [rows.map((r) => daySeconds(r.day)), rows.map((r) => count(r.sent)), rows.map((r) => count(r.blocked))];
}

/** The sum of every column but the first (the days). */
export function columnsTotal(columns) {
  return columns.slice(1).reduce((sum, column) => sum + column.reduce((a, b) => a + b, 0), 0);
}
