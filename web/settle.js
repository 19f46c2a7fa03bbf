// SPDX-License-Identifier: MIT
// Linked into the module ahead of its code (--pre-js): how a script
// callback, called with args, answers the module. A number is the answer; a promise suspends
// the module's call (Asyncify) until it settles, and one that fails stops
// the module as the page stops it. On the way back into the suspended call
// the import runs again: it then takes the value the promise gave and calls
// the script no second time.
function settle(callback, ...args) {
  if (Asyncify.state === Asyncify.State.Rewinding) return Asyncify.handleSleep(() => {});
  const answer = callback(...args);
  if (typeof answer === 'number') return answer;
  return Asyncify.handleSleep((wakeUp) => answer.then(wakeUp, () => wakeUp(-1000)));
}
