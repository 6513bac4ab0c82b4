// Waiting in the end-to-end tests. Every wait only guards against a hang,
// never times the program: each is a few times what a machine busy with
// other builds needs, so that only a program that has stopped answering runs
// into one. Speed is measured in bench/.

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it answers something true, and resolves to that; a
// probe that throws counts as not yet.
export async function untilTrue(what, timeoutMs, probe, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}
