// The browser of the page tests: Debian's Chromium with software GL and nothing that reaches
// the network, found as the user has it.
import { execFileSync } from 'node:child_process';

export function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('chromium not found: install Debian\'s chromium package (./setup does)');
}

// Without the sandbox only as root, where Chromium does not start with it.
export function chromiumFlags() {
  const flags = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--no-first-run'];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  return flags;
}
