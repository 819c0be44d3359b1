import { defineConfig } from 'vite';

// Strings that exist only in the preview's sample data: a chunk the application loads that contains
// one of them means the preview was pulled into the application's bundle.
const PREVIEW_SAMPLES = ['Ops deploy key', '10.0.10.11', 's_web0001'];
const PREVIEW_DIR = '/src/preview/';

// Fails the build when the preview backend or its sample data reach the chunks the application loads:
// the preview may only be reached through its dynamic import.
function previewStaysOut() {
  return {
    name: 'brevane-preview-stays-out',
    generateBundle(this: any, _options: unknown, bundle: Record<string, any>) {
      const chunks = Object.values(bundle).filter((c: any) => c.type === 'chunk');
      const fromPreview = (c: any) => Object.keys(c.modules).some((id) => id.includes(PREVIEW_DIR));
      // Every chunk that the entry reaches through static imports.
      const byName = new Map(chunks.map((c: any) => [c.fileName, c]));
      const eager = new Set<string>();
      const walk = (name: string) => {
        if (eager.has(name) || !byName.has(name)) return;
        eager.add(name);
        for (const dep of byName.get(name).imports) walk(dep);
      };
      for (const c of chunks) if (c.isEntry) walk(c.fileName);
      for (const c of chunks) {
        if (eager.has(c.fileName) && fromPreview(c)) this.error(`The preview backend is in the eagerly loaded chunk ${c.fileName}.`);
        if (fromPreview(c)) continue;
        const sample = PREVIEW_SAMPLES.find((s) => c.code.includes(s));
        if (sample) this.error(`The chunk ${c.fileName} carries the preview's sample data ("${sample}").`);
      }
    },
  };
}

export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [previewStaysOut()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The app scheme cannot serve fetch() of its own assets in Qt 6.4: no preload polyfill.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: 'es2022',
    rollupOptions: {
      output: {
        // Chunks made only of the preview's modules go to a folder of their own, which the
        // application's asset pack leaves out: a plain browser loads them from dist, the app never.
        chunkFileNames: (chunk: { moduleIds: string[] }) =>
          chunk.moduleIds.length > 0 && chunk.moduleIds.every((id) => id.includes(PREVIEW_DIR))
            ? 'preview/[name]-[hash].js'
            : 'assets/[name]-[hash].js',
      },
    },
  },
  // The preview's tests run its periodic work under fake timers for seconds of simulated time, and
  // its screens paint and encode whole pictures (a fifth of a second of processor time here): on a
  // loaded two-core machine, beside the browser suites, one such test once took longer than 30 s.
  test: { environment: 'node', include: ['src/**/*.test.ts'], testTimeout: 120000 },
} as any);
