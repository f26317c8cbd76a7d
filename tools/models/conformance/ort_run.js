// Runs the original ONNX models with onnxruntime on prepared inputs.
// Usage: node ort_run.js ORT_MODULE_DIR JOBS.json
// Each job: {model, input, shape, output, outputName?, threads?}; input/output are raw
// little-endian float32 files, the output's shape goes to output + ".json".
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const ort = require(path.resolve(process.argv[2]));
  const jobs = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
  const sessions = new Map();
  for (const job of jobs) {
    const id = job.model + '|' + (job.threads || 1);
    if (!sessions.has(id)) {
      sessions.set(id, await ort.InferenceSession.create(job.model, {
        intraOpNumThreads: job.threads || 1, interOpNumThreads: 1, graphOptimizationLevel: 'all' }));
    }
    const session = sessions.get(id);
    const buf = fs.readFileSync(job.input);
    const data = new Float32Array(buf.buffer, buf.byteOffset, buf.byteLength / 4);
    const feeds = { [session.inputNames[0]]: new ort.Tensor('float32', data, job.shape) };
    const result = await session.run(feeds);
    const out = result[job.outputName || session.outputNames[0]];
    fs.writeFileSync(job.output, Buffer.from(out.data.buffer, out.data.byteOffset, out.data.byteLength));
    fs.writeFileSync(job.output + '.json', JSON.stringify(out.dims));
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
