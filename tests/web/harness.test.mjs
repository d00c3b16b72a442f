// The harness cleans up after itself: after a failing test and after Ctrl-C
// no browser process and no policy file of the session is left.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { processesHolding } from './harness.mjs';

const holder = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'hold-session.mjs');

// Runs the holder; resolves to what it printed about its session and how it
// ended, after `then(child, session)` has run.
async function runHolder(words, then) {
  const child = spawn(process.execPath, [holder, ...words], { stdio: ['ignore', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: child.stdout });
  let session = null;
  for await (const line of lines) {
    if (!line.startsWith('{')) continue;
    session = JSON.parse(line);
    assert.ok(fs.existsSync(session.policy), 'the policy file is there while the session runs');
    assert.ok(processesHolding(session.profile).length > 0, 'the browser runs');
    then(child);
    break;
  }
  return { session, ...(await ended) };
}

const cases = [
  { name: 'a body that throws', words: ['throw'], then: () => {}, code: 1 },
  { name: 'Ctrl-C', words: [], then: (child) => child.kill('SIGINT'), code: 130 },
  { name: 'a kill', words: [], then: (child) => child.kill('SIGTERM'), code: 143 },
];
for (const c of cases) {
  test(`after ${c.name} nothing of the session is left`, async () => {
    const { session, code } = await runHolder(c.words, c.then);
    assert.ok(session, 'the session started');
    assert.equal(code, c.code);
    assert.equal(fs.existsSync(session.policy), false, `${session.policy} is left`);
    assert.equal(fs.existsSync(session.profile), false, `${session.profile} is left`);
    // The browser's helpers may take a moment longer than the harness.
    const deadline = Date.now() + 5000;
    while (processesHolding(session.profile).length > 0 && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(processesHolding(session.profile), []);
  });
}
