// A dialog over the page (an overlay holding it): shown while the overlay
// lacks `hidden`; opening it remembers where the focus was, closing it puts
// the focus back there when that element is still in the page.

export function modalOverlay(overlay) {
  let focusBefore = null;
  const shown = () => !overlay.classList.contains('hidden');
  return {
    shown,
    // Shows the dialog and gives `focusTarget` the focus.
    open(focusTarget) {
      if (!shown()) focusBefore = document.activeElement;
      overlay.classList.remove('hidden');
      focusTarget.focus();
    },
    close() {
      overlay.classList.add('hidden');
      if (focusBefore !== null && focusBefore.isConnected) focusBefore.focus();
      focusBefore = null;
    },
  };
}
