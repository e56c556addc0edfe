// Waiting for a quiet host before a window benchmark takes its figures.
import { execFileSync } from "node:child_process";

// The boot's background work (device scans, the OS patch check) takes seconds
// of both cores here; a person types a prompt after it, so the figures are
// taken once the host has no children left but its web processes and the agent.
export async function waitForQuietHost(agentName) {
  const children = () => {
    const hostPid = execFileSync("pgrep", ["-n", "-f", "host/app/orvane --automation"], { encoding: "utf8" }).trim();
    let list = "";
    try {
      list = execFileSync("ps", ["-o", "args=", "--ppid", hostPid], { encoding: "utf8" });
    } catch (error) {
      if (error.status !== 1) throw error; // 1: no children at all
    }
    return list
      .split("\n")
      .filter((line) => line && !/WebKit(Web|Network)Process/.test(line) && !line.includes(agentName));
  };
  const deadline = Date.now() + 120000;
  let busy = children();
  while (busy.length) {
    if (Date.now() > deadline) throw new Error(`the host's start-up work did not end: ${busy.join(", ")}`);
    await new Promise((r) => setTimeout(r, 250));
    busy = children();
  }
}
