// Each answer paints the page, so the test reads the order of events off
// the screen: white while the alert is up, blue once it is closed, purple
// once the file chooser of a command has answered, then green or red for
// the confirm's yes or no.
const paint = (c) => { document.body.style.background = c; };
await window.alert("Aviso de la sonda");
paint("#2040a0");
// A command whose answer comes from a native dialog: null once dismissed.
const picked = await window.__CORVANTA__.invoke("pick_clip", {});
paint(picked === null ? "#8030a0" : "#c03030");
const yes = await window.confirm("¿Pintar de verde?");
paint(yes ? "#20a040" : "#c03030");
