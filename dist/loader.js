const ORIGIN = "https://kestrelwing.app";

function attempt() {
  const msg = document.getElementById("msg");
  msg.textContent = "Connecting to KestrelWing…";
  fetch(ORIGIN + "/healthz", { mode: "no-cors", cache: "no-store" }).then(
    function () {
      location.replace(ORIGIN + "/garage");
    },
    function () {
      msg.textContent = "You're offline";
      document.getElementById("sub").hidden = false;
      document.getElementById("retry").hidden = false;
      setTimeout(attempt, 15000);
    }
  );
}

document.getElementById("retry").addEventListener("click", attempt);
attempt();
