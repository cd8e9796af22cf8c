// Runs the page's tests with Node's own test runner: "unit" (page logic, no browser), "e2e"
// (the page in headless Chromium against the recording stand-in), both, or named test files.

import { readdirSync, existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const which = process.argv.slice(2);
const suites = which.length ? which : ['unit', 'e2e'];

if (suites.some((s) => s.startsWith('e2e')) && !existsSync(path.join(here, 'node_modules', 'playwright-core'))) {
  console.error('tests/page: playwright-core is missing. Run "npm install" in tests/page (scripts/setup.sh does).');
  process.exit(1);
}

const files = suites.flatMap((dir) =>
  dir.endsWith('.test.mjs')
    ? [dir]
    : readdirSync(path.join(here, dir))
        .filter((f) => f.endsWith('.test.mjs'))
        .sort()
        .map((f) => path.join(dir, f)),
);
const r = spawnSync(process.execPath, ['--test', ...files], { cwd: here, stdio: 'inherit' });
process.exit(r.status ?? 1);
