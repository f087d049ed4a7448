// What every view receives from the route table (Router.tsx); views import it from here, so the
// router and the views do not import each other.

/** Every view gets the route name it was chosen for, plus its route entry's properties. */
export interface ViewProps {
  name: string;
}
