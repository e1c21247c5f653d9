import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Root } from "./app/Root";
import "./styles/index.css";

const element = document.getElementById("root");
if (!element) throw new Error("Root element #root not found in index.html");

createRoot(element).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
