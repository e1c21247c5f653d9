// The floor's script: the page's poll and its three moving things with nothing else around them.
// The steps are those of the real screens (125 ms ticks, a spinner's turn in eight steps, a bar
// eased in two), and whatever a poll changes is drawn in the next tick's frame.
const POLL_MS = 300;
const STEP_MS = 125;
const SPIN_STEPS = 8;
const EASE_STEPS = 2;

const number = document.getElementById("number");
const fill = document.getElementById("fill");
const spinner = document.getElementById("spinner");

let received = 0;
let target = 0;
let inFlight = false;

setInterval(async () => {
  if (inFlight) return;
  inFlight = true;
  try {
    const tasks = await window.__ORVANE__.invoke("installer_tasks");
    const task = tasks.find((t) => ["queued", "downloading", "verifying", "installing"].includes(t.status));
    if (task) {
      received = task.receivedBytes;
      target = Math.round(task.totalBytes > 0 ? (task.receivedBytes / task.totalBytes) * 100 : 0);
    }
  } catch {
    // The next tick polls again.
  } finally {
    inFlight = false;
  }
}, POLL_MS);

let shownNumber = "";
let drawn = 0;
let from = 0;
let to = 0;
let done = EASE_STEPS;
let step = 0;

setInterval(() => {
  const text = `${(received / 1048576).toFixed(1)} MB`;
  if (text !== shownNumber) {
    shownNumber = text;
    number.textContent = text;
  }
  if (target !== to) {
    from = drawn;
    to = target;
    done = 0;
  }
  if (done < EASE_STEPS) {
    done += 1;
    drawn = done >= EASE_STEPS ? to : from + ((to - from) * done) / EASE_STEPS;
    fill.style.width = `${drawn}%`;
  }
  step = (step + 1) % SPIN_STEPS;
  spinner.style.transform = `rotate(${(step * 360) / SPIN_STEPS}deg)`;
}, STEP_MS);
