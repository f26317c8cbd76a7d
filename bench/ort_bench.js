// Times onnxruntime on the detection and recognition networks for the input shapes recorded
// by ocr_cli ("[ocr_cli] inputs: det WxH, rec Wx32 ..."): detection at the same size, each
// line at the source network's height of 48 with the same aspect ratio (our recognisers were
// adapted to 32). Pre- and post-processing are not timed: network time only.
'use strict';
const fs = require('fs');
const path = require('path');
const ort = require('onnxruntime-node');

function pct(values, p) {
  const s = [...values].sort((a, b) => a - b);
  const k = Math.max(0, Math.min(s.length - 1, Math.round((p / 100) * s.length + 0.5) - 1));
  return s[k];
}

function tensor(c, h, w) {
  const data = new Float32Array(c * h * w);
  for (let i = 0; i < data.length; i++) data[i] = ((i * 2654435761) % 1000) / 500 - 1;
  return new ort.Tensor('float32', data, [1, c, h, w]);
}

async function run(session, t) {
  const feeds = {};
  feeds[session.inputNames[0]] = t;
  const start = process.hrtime.bigint();
  await session.run(feeds);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

async function main() {
  const args = process.argv.slice(2);
  const sep = args.indexOf('--');
  const det = args[0];
  const rec = Object.fromEntries(args.slice(1, sep).map((a) => a.split('=')));
  const outs = args.slice(sep + 1);
  console.log('onnxruntime', require('onnxruntime-node/package.json').version,
              '(network time only)');
  console.log('threads lang frames median_ms p90_ms | mean det_ms rec_ms');
  for (const out of outs) {
    const [threads, lang] = path.basename(out, '.txt').split('_').slice(-2);
    const opts = { intraOpNumThreads: Number(threads), interOpNumThreads: 1,
                   executionMode: 'sequential', graphOptimizationLevel: 'all' };
    const detS = await ort.InferenceSession.create(det, opts);
    const recS = await ort.InferenceSession.create(rec[lang], opts);
    const frames = [];
    for (const line of fs.readFileSync(out, 'utf8').split('\n')) {
      const m = line.match(/^\[ocr_cli\] inputs: det (\d+)x(\d+), rec(.*)$/);
      if (!m) continue;
      const widths = [...m[3].matchAll(/(\d+)x32/g)].map((x) => Number(x[1]));
      frames.push({ w: Number(m[1]), h: Number(m[2]), widths });
    }
    const totals = [];
    let detSum = 0;
    let recSum = 0;
    for (let i = 0; i < frames.length; i++) {
      const f = frames[i];
      const d = await run(detS, tensor(3, f.h, f.w));
      let r = 0;
      for (const w of f.widths) r += await run(recS, tensor(3, 48, Math.max(8, Math.round(w * 1.5))));
      if (i === 0) continue;  // warm-up, as in our summary
      totals.push(d + r);
      detSum += d;
      recSum += r;
    }
    const n = totals.length;
    if (!n) continue;
    const median = pct(totals, 50);
    console.log(`${threads.padStart(7)} ${lang.padStart(4)} ${String(n).padStart(6)} ` +
                `${median.toFixed(1).padStart(9)} ${pct(totals, 90).toFixed(1).padStart(6)} | ` +
                `${(detSum / n).toFixed(1).padStart(11)} ${(recSum / n).toFixed(1).padStart(6)}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
