// Tells the desktop side that a page is up, so that start-up goes on as it
// would with the real front end.
(() => {
  const status = document.getElementById("status");
  const shell = window.__VELMORA_SHELL__;
  if (!shell) {
    status.textContent = "Not running inside Velmora Studio.";
    return;
  }
  shell
    .invoke("frontend_ready")
    .then(() => shell.invoke("get_device_id"))
    .then((id) => {
      status.textContent = `Desktop side ready (device ${id}).`;
    })
    .catch((error) => {
      status.textContent = `The desktop side refused: ${error}`;
    });
})();
