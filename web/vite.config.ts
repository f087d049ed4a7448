import { defineConfig } from "vitest/config";

// One page (index.html), one script bundle, one stylesheet and the lazily loaded window chunk
// (src/shell/window.ts, imported dynamically by the bridge), all under /assets/.
export default defineConfig({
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
});
