// A small test runner over playwright-core and Debian's Chromium: one line per test, a final count.
import { chromium } from 'playwright-core';
import fs from 'node:fs';

const tests = [];
export function test(name, fn) {
  tests.push({ name, fn });
}

export const shotDir = process.env.BV_SHOT_DIR ?? new URL('../../build/screenshots', import.meta.url).pathname;

export async function run(baseUrl) {
  fs.mkdirSync(shotDir, { recursive: true });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  let passed = 0;
  let failed = 0;
  // BV_E2E_ONLY (a pattern) runs only the tests whose names match it.
  const only = process.env.BV_E2E_ONLY ? new RegExp(process.env.BV_E2E_ONLY) : null;
  for (const t of tests) {
    if (only && !only.test(t.name)) continue;
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
    });
    try {
      await t.fn({ page, context, baseUrl });
      if (problems.length) throw new Error(problems.join('\n'));
      passed++;
      console.log(`ok   ${t.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${t.name}\n     ${String(e?.stack ?? e).split('\n').slice(0, 4).join('\n     ')}`);
    } finally {
      await context.close();
    }
  }
  await browser.close();
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}

export function expect(cond, message) {
  if (!cond) throw new Error(message);
}

// Signs in through the preview's sign-in screen and waits for the working window.
export async function signIn(page, baseUrl, user = 'admin', password = 'admin') {
  await page.goto(baseUrl + '/');
  await page.locator('input[name=username]').fill(user);
  await page.locator('input[name=password]').fill(password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.locator('.bv-topbar').waitFor();
}

// Saves the page at 1280x800 and 1920x1080 as <prefix>-<name>-<size>.png and returns to 1280x800.
export async function screenshots(page, prefix, name) {
  for (const [w, h] of [
    [1280, 800],
    [1920, 1080],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${shotDir}/${prefix}-${name}-${w}x${h}.png` });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}
