// The page-test files' `node:test` is slices.mjs while a part of a file
// runs; slices.mjs itself gets the real one.
const slices = new URL("./slices.mjs", import.meta.url).href;

export async function resolve(specifier, context, next) {
  if ((specifier === "node:test" || specifier === "test") && context.parentURL !== slices) {
    return { url: slices, shortCircuit: true };
  }
  return next(specifier, context);
}
