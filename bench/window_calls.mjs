// The page's calls in the editor's own window (WebKitGTK under Xvfb): the
// time of one call awaited before the next, and of a burst of 2,000 made at
// once, for a synchronous command that runs in order (on the command
// thread) and one that runs on a worker of its own. A measurement, not a
// test: run by hand after a (Release) build.
//   CVT_EXE=build-rel/corvanta-clip node bench/window_calls.mjs
// The page's clock is coarse in WebKit (a millisecond), so a single call's
// time is read from the mean and the quantiles of many.
import { tempDir } from "../tests/frontend/support.mjs";
import { openWindow, windowSkipReason } from "../tests/frontend/window.mjs";

if (windowSkipReason) {
  console.log(`skipped: ${windowSkipReason}`);
  process.exit(0);
}
const win = await openWindow({ dir: tempDir() });
try {
  const figures = await win.page.evaluate(async () => {
    const call = (command) => window.__CORVANTA__.invoke(command, {});
    for (let i = 0; i < 50; i += 1) await call("list_output_sizes");
    const out = {};
    for (const [name, command] of [["in_order", "list_output_sizes"], ["own_worker", "cancel_export"]]) {
      const one = [];
      for (let i = 0; i < 300; i += 1) {
        const t0 = performance.now();
        await call(command);
        one.push(performance.now() - t0);
      }
      one.sort((a, b) => a - b);
      // The best of five bursts: the machine's other work only adds.
      let burst = Infinity;
      for (let k = 0; k < 5; k += 1) {
        const t0 = performance.now();
        await Promise.all(Array.from({ length: 2000 }, () => call(command)));
        burst = Math.min(burst, performance.now() - t0);
      }
      out[name] = {
        one_mean_ms: +(one.reduce((a, b) => a + b, 0) / one.length).toFixed(3),
        one_p50_ms: +one[150].toFixed(1),
        one_p95_ms: +one[285].toFixed(1),
        burst_2000_ms: +burst.toFixed(1),
      };
    }
    return out;
  });
  console.log(JSON.stringify(figures, null, 2));
} finally {
  await win.close();
}
