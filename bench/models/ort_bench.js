// Median inference times of onnxruntime (native) for the benchmark cases.
// Usage: node ort_bench.js ORT_MODULE_DIR CASES.json REPEATS
// Each case: {name, model, input, shape, threads}; prints one JSON line {name: median_ms}.
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const ort = require(path.resolve(process.argv[2]));
  const cases = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
  const repeats = Number(process.argv[4]);
  const result = {};
  for (const c of cases) {
    const session = await ort.InferenceSession.create(c.model, {
      intraOpNumThreads: c.threads, interOpNumThreads: 1, graphOptimizationLevel: 'all' });
    const buf = fs.readFileSync(c.input);
    const data = new Float32Array(buf.buffer, buf.byteOffset, buf.byteLength / 4);
    const feeds = { [session.inputNames[0]]: new ort.Tensor('float32', data, c.shape) };
    await session.run(feeds);
    const ms = [];
    for (let i = 0; i < repeats; i++) {
      const t0 = process.hrtime.bigint();
      await session.run(feeds);
      ms.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    ms.sort((a, b) => a - b);
    result[c.name] = ms[Math.floor(ms.length / 2)];
    await session.release();
  }
  console.log(JSON.stringify(result));
}

main().catch((e) => { console.error(e); process.exit(1); });
