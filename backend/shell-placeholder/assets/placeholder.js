// Shows the application's name and version, read from the back end through the bridge.
const nameEl = document.getElementById('app-name');
const versionEl = document.getElementById('app-version');

async function show() {
  const bridge = window.__ORVANE__;
  if (!bridge || !bridge.desktop) {
    versionEl.textContent = 'Not running in the desktop application.';
    return;
  }
  try {
    const info = await bridge.invoke('app_info');
    nameEl.textContent = info.name;
    versionEl.textContent = `Version ${info.version}`;
  } catch (error) {
    versionEl.textContent = `app_info failed: ${error}`;
  }
}

show();
