// Each answer paints the page, so the test reads the order of events off
// the screen: white while the alert is up, blue once it is closed, then
// green or red for the confirm's yes or no.
const paint = (c) => { document.body.style.background = c; };
await window.alert("Aviso de la sonda");
paint("#2040a0");
const yes = await window.confirm("¿Pintar de verde?");
paint(yes ? "#20a040" : "#c03030");
