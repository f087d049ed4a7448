import { defineConfig } from "vitest/config";

// One page (index.html), one script bundle, one stylesheet and the lazily loaded window chunk
// (src/shell/window.ts, imported dynamically by the bridge), all under /assets/.
//
// `vite build` makes the program's own page, without the browser-preview harness; `vite build
// --mode preview` (and the development server, and the tests) keep it, loaded as its own chunk
// only when the page runs outside the app.
export default defineConfig(({ mode, command }) => ({
  define: {
    __KLAVORA_PREVIEW__: JSON.stringify(command === "serve" || mode !== "production"),
  },
  // React's automatic JSX runtime straight from esbuild; no React plugin needed.
  esbuild: { jsx: "automatic" },
  server: { host: "127.0.0.1", port: 5273, strictPort: true },
  preview: { host: "127.0.0.1" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // The shell serves these files from a table embedded in the program.
    assetsInlineLimit: 4096,
    sourcemap: false,
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
  },
}));
