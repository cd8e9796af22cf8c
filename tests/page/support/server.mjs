// A static server for the page folder on loopback, standing in for the app's "hub" scheme:
// whole files, "no-cache", 404 for anything outside the folder or missing, and "/sf/NAME.png"
// symbol pictures only for the names a test hands in (none by default, as on Linux).

import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui');

const TYPES = {
  '.html': 'text/html',
  '.js': 'application/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.mp3': 'audio/mpeg',
  '.txt': 'text/plain',
};

export async function serve({ symbols = new Map() } = {}) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    if (url.pathname.startsWith('/sf/')) {
      const name = path.basename(url.pathname).replace(/\.[^.]*$/, '');
      const png = symbols.get(name);
      if (png) {
        res.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'max-age=86400', 'Content-Length': png.length });
        res.end(png);
        return;
      }
    }
    const file = path.resolve(UI, '.' + decodeURIComponent(url.pathname));
    if (!file.startsWith(UI + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-cache',
        'Content-Length': body.length,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    symbols,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
